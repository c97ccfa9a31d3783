# SPDX-License-Identifier: MIT
# fish completion for quorvex-cli (quorvex-cli-legacy.fish shares it)

# File names after "@", for the options that take a secret or @FILE.
function __quorvex_cli_secret_files
    set -l token (commandline -ct)
    string match -q -- '@*' $token; or return
    __fish_complete_path (string sub -s 2 -- $token) | string replace -r '^' '@'
end

function __quorvex_cli_completions -a command lookup
    complete -c $command -f
    complete -c $command -l verbose -d 'enable verbose output'
    complete -c $command -l server -x -d 'server URL'
    complete -c $command -l apiKey -x -a '(__quorvex_cli_secret_files)' -d 'API key, or @FILE'
    complete -c $command -l apiCredential -x -a '(__quorvex_cli_secret_files)' -d 'API credential, or @FILE'
    complete -c $command -l submitFile -r -F -d 'register a document'
    complete -c $command -l submitHashes -x -d 'register hex digests'
    complete -c $command -l callback -x -d 'URL the service calls back'
    test $lookup = yes; and complete -c $command -l lookupInfos -x -d 'identifiers, one per digest'
    complete -c $command -l help -d 'this help'
    complete -c $command -s h -d 'this help'
end

__quorvex_cli_completions quorvex-cli yes
