#!/usr/bin/env bash
# The bash completion scripts load in bash with bash-completion and complete commands,
# options, folders, .kvx containers and devices.
#   completion_test.sh COMPLETION_DIR
set -uo pipefail
completions=$1

source /usr/share/bash-completion/bash_completion || { echo "FAIL: bash-completion is not installed"; exit 1; }
source "$completions/tessaline-cli" || { echo "FAIL: tessaline-cli completion does not load"; exit 1; }
source "$completions/nimbrelctl" || { echo "FAIL: nimbrelctl completion does not load"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder"
touch "$work/vault.kvx" "$work/notes.txt"
cd "$work" || exit 1

failures=0
# expect "COMMAND LINE, cursor at the end" "the completions, sorted, space-separated"
expect() {
    local line=$1 wanted=$2
    read -ra COMP_WORDS <<< "$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    local function
    function=$(complete -p "${COMP_WORDS[0]}" | sed -E 's/.*-F ([^ ]+).*/\1/')
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$wanted" ]]; then
        echo "FAIL: [$line] completes to [$got], expected [$wanted]"
        failures=$((failures + 1))
    fi
}

expect "tessaline-cli " "--help --version devices encrypt encrypt-device header-backup header-restore list mount mount-device recover unmount watch"
expect "tessaline-cli rec" "recover"
expect "tessaline-cli recover " "folder"
expect "tessaline-cli recover folder --" "--container --password-encoding --password-stdin"
expect "tessaline-cli un" "unmount"
expect "tessaline-cli encrypt " "folder"
expect "tessaline-cli encrypt folder --" "--container --hint --password-encoding --password-stdin"
expect "tessaline-cli encrypt folder --container " "folder vault.kvx"
expect "tessaline-cli mount " "folder vault.kvx"
expect "tessaline-cli mount vault.kvx --access-path " "folder"
expect "tessaline-cli unmount --" "--all"
expect "tessaline-cli list " ""
expect "tessaline-cli encrypt-device /dev/sda2 --" "--hint --letter --password-encoding --password-stdin --yes"
expect "tessaline-cli mount-device /dev/sda2 --" "--letter --password-encoding --password-stdin"
expect "tessaline-cli mount vault.kvx --password-encoding " "BIG5 CP936 GBK UTF-8"
expect "tessaline-cli mount vault.kvx --password-encoding G" "GBK"
expect "tessaline-cli encrypt-device vau" "vault.kvx"
expect "tessaline-cli header-backup " "folder notes.txt vault.kvx"
expect "tessaline-cli header-restore vault.kvx --" "--password-encoding --password-stdin"
expect "tessaline-cli header-backup vault.kvx --" ""
expect "nimbrelctl " "--help --root --version create list mount unmount"
expect "nimbrelctl --root folder mo" "mount"
expect "nimbrelctl create " "folder vault.kvx"
expect "nimbrelctl create vault.kvx --" "--access-path --hint --kdf-memory --kdf-passes --kind --password-stdin --size"
expect "nimbrelctl create vault.kvx --kind " "compatible strong"
expect "nimbrelctl mount vault.kvx --r" "--read-only"

[ "$failures" -eq 0 ] && echo "completion: all cases passed"
exit $((failures > 0))
