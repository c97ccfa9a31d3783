# SPDX-License-Identifier: MIT
# bash completion for quorvex-cli and quorvex-cli-legacy

# File names that start with $1, each after the prefix $2, quoted here
# rather than by readline, which would also quote the "@".
_quorvex_cli_secret_files() {
  local name
  while IFS= read -r name; do
    if [[ -d $name ]]; then
      name+=/
      type compopt &>/dev/null && compopt -o nospace  # bash 4 and later
    fi
    COMPREPLY+=("$2$(printf '%q' "$name")")
  done < <(compgen -f -- "${1//\\/}")
}

_quorvex_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} name
  COMPREPLY=()
  case $prev in
    --submitFile)
      # readline's own file-name completion: names with spaces and other
      # special characters complete whole, quoted or not.
      type compopt &>/dev/null && compopt -o default && return
      while IFS= read -r name; do COMPREPLY+=("$name"); done < <(compgen -f -- "$cur")  # bash 3.2
      return
      ;;
    --apiKey | --apiCredential)
      # Secrets are never guessed at; @FILE names a file that holds one.
      # "@" is in COMP_WORDBREAKS by default, so it usually comes as a word
      # of its own, the file name the next word; readline still replaces
      # both, "@" being one of its special prefixes.
      [[ $cur == @* ]] && _quorvex_cli_secret_files "${cur#@}" @
      return
      ;;
    @)
      case ${COMP_WORDS[COMP_CWORD - 2]} in
        --apiKey | --apiCredential) _quorvex_cli_secret_files "$cur" @ ;;
      esac
      return
      ;;
    --server | --submitHashes | --callback | --lookupInfos)
      return
      ;;
  esac
  local options="--verbose --server --apiKey --apiCredential --submitFile --submitHashes --callback --help -h"
  [[ ${1##*/} == quorvex-cli-legacy ]] || options+=" --lookupInfos"
  while IFS= read -r name; do COMPREPLY+=("$name"); done < <(compgen -W "$options" -- "$cur")
}
complete -F _quorvex_cli quorvex-cli quorvex-cli-legacy
