# SPDX-License-Identifier: MIT
# bash completion for quorvex-devserver

_quorvex_devserver() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} name
  COMPREPLY=()
  case $prev in
    --store)
      type compopt &>/dev/null && compopt -o default && return
      while IFS= read -r name; do COMPREPLY+=("$name"); done < <(compgen -f -- "$cur")  # bash 3.2
      return
      ;;
    --host | --port | --base | --apiKey | --apiCredential | --max-body | --memory-store-limit | --max-connections)
      return
      ;;
  esac
  local options="--host --port --max-body --memory-store-limit --max-connections --base --apiKey --apiCredential --store --allow-remote-callbacks --allow-loopback-callbacks --help -h"
  while IFS= read -r name; do COMPREPLY+=("$name"); done < <(compgen -W "$options" -- "$cur")
}
complete -F _quorvex_devserver quorvex-devserver
