# SPDX-License-Identifier: MIT
# fish completion for quorvex-devserver
complete -c quorvex-devserver -f
complete -c quorvex-devserver -l host -x -a '127.0.0.1 ::1' -d 'numeric address to listen on'
complete -c quorvex-devserver -l port -x -d 'port to listen on, 0 for a free one'
complete -c quorvex-devserver -l max-body -x -d 'largest request body in bytes'
complete -c quorvex-devserver -l memory-store-limit -x -d 'most bytes the in-memory store holds'
complete -c quorvex-devserver -l max-connections -x -d 'connections served at once'
complete -c quorvex-devserver -l base -x -d 'base path of the API'
complete -c quorvex-devserver -l apiKey -x -d 'API key to accept'
complete -c quorvex-devserver -l apiCredential -x -d 'API credential to accept'
complete -c quorvex-devserver -l store -r -F -d 'keep registrations in this SQLite database'
complete -c quorvex-devserver -l allow-remote-callbacks -d 'call back non-loopback targets too'
complete -c quorvex-devserver -l allow-loopback-callbacks -d 'call back loopback targets when listening beyond loopback'
complete -c quorvex-devserver -l help -d 'this help'
complete -c quorvex-devserver -s h -d 'this help'
