# SPDX-License-Identifier: MIT
# fish completion for quorvex-cli-legacy: quorvex-cli's, without --lookupInfos
functions -q __quorvex_cli_completions; or source (status dirname)/quorvex-cli.fish
__quorvex_cli_completions quorvex-cli-legacy no
