# SPDX-License-Identifier: MIT
# bash completion for quorvex-cli-legacy: the same as for quorvex-cli
. "${BASH_SOURCE[0]%/*}/quorvex-cli"
