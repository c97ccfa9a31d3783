# SPDX-License-Identifier: MIT
# bash completion for quorvex-cli-legacy: the same as for quorvex-cli
# shellcheck disable=SC1091  # installed beside this file as quorvex-cli, not its name here
. "${BASH_SOURCE[0]%/*}/quorvex-cli"
