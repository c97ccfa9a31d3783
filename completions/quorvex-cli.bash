# bash completion for quorvex-cli and quorvex-cli-legacy

_quorvex_cli() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    --submitFile)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --server | --apiKey | --apiCredential | --submitHashes | --callback | --lookupInfos)
      # Values: nothing to offer, and secrets are never guessed at.
      COMPREPLY=()
      return
      ;;
  esac
  local options="--verbose --server --apiKey --apiCredential --submitFile --submitHashes --callback --help -h"
  [ "${1##*/}" = quorvex-cli-legacy ] || options="$options --lookupInfos"
  COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _quorvex_cli quorvex-cli quorvex-cli-legacy
