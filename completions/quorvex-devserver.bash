# SPDX-License-Identifier: MIT
# bash completion for quorvex-devserver

_quorvex_devserver() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    --store)
      type compopt &>/dev/null && compopt -o default && return
      COMPREPLY=($(compgen -f -- "$cur"))  # bash 3.2
      return
      ;;
    --host | --port | --base | --apiKey | --apiCredential | --max-body | --memory-store-limit)
      return
      ;;
  esac
  COMPREPLY=($(compgen -W "--host --port --max-body --memory-store-limit --base --apiKey --apiCredential --store --allow-remote-callbacks --help -h" -- "$cur"))
}
complete -F _quorvex_devserver quorvex-devserver
