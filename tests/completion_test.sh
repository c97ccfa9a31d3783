#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the completions into a scratch prefix and types at real
# interactive bash, zsh and fish shells, each in its own tmux pane: after
# each line and a Tab, the command line must read as expected.
#   completion_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
socket=quorvex-completion-$$
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0

for tool in tmux bash zsh fish; do
  command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 0; }
done

prefix=$scratch/usr
cmake --install "$build" --prefix "$prefix" >/dev/null
# Documents as users name them: a space in one, a secret file, a directory.
work=$scratch/work
mkdir -p "$work/papers" "$scratch/home"
touch "$work/my contract.pdf" "$work/secret.key"
# The programs only have to be found; completion never runs them.
mkdir "$scratch/bin"
for program in quorvex-cli quorvex-cli-legacy quorvex-devserver; do
  ln -s "$(type -P true)" "$scratch/bin/$program"  # the program, not the builtin
done

bash_completions=$prefix/share/bash-completion/completions
zsh_completions=$prefix/share/zsh/site-functions
fish_completions=$prefix/share/fish/vendor_completions.d

pane_line() {
  tmux -L "$socket" capture-pane -p -t "$1" | sed '/^$/d' | tail -n 1 | sed 's/ *$//'
}

# Waits until the pane's last line is the prompt alone (20 s at most: a
# shell starting on a busy machine with two CPUs takes seconds).
wait_for_prompt() {
  local session=$1
  local tries
  for ((tries = 0; tries < 400; tries++)); do
    [ "$(pane_line "$session")" = '$' ] && return 0
    sleep 0.05
  done
  echo "FAIL: $session shows no prompt: $(pane_line "$session")" >&2
  return 1
}

start_shell() {
  local session=$1
  shift
  tmux -L "$socket" -f /dev/null new-session -d -s "$session" -x 200 -y 20 \
    env -i HOME="$scratch/home" TERM=xterm-256color LANG=C.UTF-8 \
    PATH="$scratch/bin:/usr/bin:/bin" "$@"
}

# Clears the pane, types LINE, presses Tab and compares the command line.
# A "Z" typed after the Tab shows whether the completion ended the word
# with a space.
expect_completion() {
  local session=$1 line=$2 expected=$3Z
  tmux -L "$socket" send-keys -t "$session" C-u C-l
  wait_for_prompt "$session"
  tmux -L "$socket" send-keys -t "$session" -l "$line"
  tmux -L "$socket" send-keys -t "$session" Tab
  tmux -L "$socket" send-keys -t "$session" -l Z
  local got
  local tries
  for ((tries = 0; tries < 400; tries++)); do
    got=$(pane_line "$session")
    [ "$got" = "\$ $expected" ] && break
    sleep 0.05
  done
  if [ "$got" != "\$ $expected" ]; then
    echo "FAIL: $session: '$line' + Tab gave '$got', want '\$ $expected'" >&2
    failures=$((failures + 1))
  fi
}

# The cases every shell must meet; the shells differ only in how they
# quote a name with a space.
run_cases() {
  local session=$1 escaped_name=$2
  expect_completion "$session" 'quorvex-cli --apiCr' 'quorvex-cli --apiCredential '
  expect_completion "$session" 'quorvex-cli --look' 'quorvex-cli --lookupInfos '
  expect_completion "$session" 'quorvex-cli-legacy --look' 'quorvex-cli-legacy --look'
  expect_completion "$session" 'quorvex-cli --submitFile my' "quorvex-cli --submitFile $escaped_name "
  expect_completion "$session" 'quorvex-cli --submitFile "my' 'quorvex-cli --submitFile "my contract.pdf" '
  expect_completion "$session" 'quorvex-cli --submitFile pap' 'quorvex-cli --submitFile papers/'
  expect_completion "$session" 'quorvex-cli --apiKey @sec' 'quorvex-cli --apiKey @secret.key '
  expect_completion "$session" 'quorvex-cli-legacy --apiCredential @sec' \
    'quorvex-cli-legacy --apiCredential @secret.key '
  expect_completion "$session" 'quorvex-cli --apiKey @pap' 'quorvex-cli --apiKey @papers/'
  expect_completion "$session" 'quorvex-cli --apiKey sec' 'quorvex-cli --apiKey sec'
  expect_completion "$session" 'quorvex-cli --server my' 'quorvex-cli --server my'
  expect_completion "$session" 'quorvex-cli --submitHashes my' 'quorvex-cli --submitHashes my'
  expect_completion "$session" 'quorvex-cli pap' 'quorvex-cli pap'
  expect_completion "$session" 'quorvex-devserver --sto' 'quorvex-devserver --store '
  expect_completion "$session" 'quorvex-devserver --store my' "quorvex-devserver --store $escaped_name "
  expect_completion "$session" 'quorvex-devserver --port my' 'quorvex-devserver --port my'
  expect_completion "$session" 'quorvex-devserver --max-b' 'quorvex-devserver --max-body '
}

# bash, as its completion loader would: each file sourced from where it
# was installed.
start_shell bash bash --norc --noprofile -i
tmux -L "$socket" send-keys -t bash -l "PS1='\$ '; cd '$work'; for f in '$bash_completions'/*; do . \"\$f\"; done; clear"
tmux -L "$socket" send-keys -t bash Enter
wait_for_prompt bash
run_cases bash 'my\ contract.pdf'

# zsh with its completion system and the installed functions on fpath.
start_shell zsh zsh -f -i
tmux -L "$socket" send-keys -t zsh -l "PS1='\$ '; fpath=('$zsh_completions' \$fpath); autoload -Uz compinit; compinit -u -D; cd '$work'; clear"
tmux -L "$socket" send-keys -t zsh Enter
wait_for_prompt zsh
run_cases zsh 'my\ contract.pdf'

# fish, with the installed files where it looks for vendor completions and
# nothing suggested from history.
start_shell fish fish --no-config -i
tmux -L "$socket" send-keys -t fish -l "function fish_prompt; echo -n '\$ '; end; set -g fish_autosuggestion_enabled 0; set -p fish_complete_path '$fish_completions'; cd '$work'; clear"
tmux -L "$socket" send-keys -t fish Enter
wait_for_prompt fish
run_cases fish 'my\ contract.pdf'

[ "$failures" -eq 0 ] || { echo "$failures completion case(s) failed" >&2; exit 1; }
echo "completions for bash, zsh and fish: ok"
