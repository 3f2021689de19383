#!/usr/bin/env bash
# The shell completion of sorvana-cli: what bash offers at each point of a command line, and
# that both completion files know every command and option the program's own help lists.
#   completion_test.sh SORVANA_CLI BASH_COMPLETION_FILE ZSH_COMPLETION_FILE
set -uo pipefail
cli=$(realpath "$1") bash_file=$(realpath "$2") zsh_file=$(realpath "$3")
failures=0 checks=0

# shellcheck source=/dev/null
source "$bash_file"

# The words bash offers (sorted) when the last argument is the word being typed; "--format=c" is split
# at "=" as bash's default word breaks split it.
offered() {
    local word
    COMP_WORDS=()
    for word in "$@"; do
        if [[ $word == --*=* ]]; then
            COMP_WORDS+=("${word%%=*}" "=")
            [[ -n ${word#*=} ]] && COMP_WORDS+=("${word#*=}")
        else
            COMP_WORDS+=("$word")
        fi
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _sorvana_cli 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
    local wanted=$1
    shift
    local got
    got=$(offered "$@")
    checks=$((checks + 1))
    if [[ $got != "$wanted" ]]; then
        echo "FAIL: '$*' offers '$got', expected '$wanted'"
        failures=$((failures + 1))
    fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Thư viện" "$work/sâu"
touch "$work/Thư viện/Bài một.MP3" "$work/Thư viện/b.flac" "$work/Thư viện/cover.jpg" "$work/Thư viện/notes.txt"
cd "$work" || exit 1

expect "analyze export probe tags undo update" sorvana-cli ""
expect "--help --version" sorvana-cli --
expect "tags" sorvana-cli t
expect "--format" sorvana-cli analyze --fo
expect "csv json table" sorvana-cli analyze --format ""
expect "csv" sorvana-cli analyze --format c
expect "csv json table" sorvana-cli analyze --format=
expect "json" sorvana-cli analyze --format=j
expect "comment" sorvana-cli analyze --energy-target co
expect "camelot musical" sorvana-cli analyze --key-format ""
expect "1 10 11" sorvana-cli analyze --rename 1
expect "" sorvana-cli analyze --jobs ""
# Operands: folders and audio files (any letter case of the suffix), nothing else.
expect "Thư viện sâu" sorvana-cli analyze ""
expect "Thư viện/Bài một.MP3 Thư viện/b.flac" sorvana-cli probe "Thư viện/"
expect "--help" sorvana-cli tags --h
expect "title=" sorvana-cli tags --set ti
expect "album= album_artist=" sorvana-cli tags --set al
expect "moves rekordbox-xml traktor-nml" sorvana-cli export --format ""
expect "--list" sorvana-cli undo --l
# After "--" a word that begins with a dash is an operand too.
touch -- "-lạ.wav"
expect "-lạ.wav" sorvana-cli analyze -- -
expect "check download" sorvana-cli update ""
expect "--data-dir" sorvana-cli update check --da
expect "sâu" sorvana-cli update check --data-dir s

# Every command and every option of the program's help, in both files.
commands=$("$cli" --help | sed -n 's/^  \([a-z]\+\)  .*/\1/p')
[[ -n $commands ]] || { echo "FAIL: no commands in '$cli --help'"; failures=$((failures + 1)); }
for command in $commands; do
    checks=$((checks + 1))
    grep -q "^        '$command:" "$zsh_file" || { echo "FAIL: zsh completion lacks the command $command"; failures=$((failures + 1)); }
    [[ " $(offered sorvana-cli "") " == *" $command "* ]] ||
        { echo "FAIL: bash completion lacks the command $command"; failures=$((failures + 1)); }
    for option in $("$cli" "$command" --help | grep -o -- '^  --[a-z-]\+'); do
        checks=$((checks + 1))
        [[ " $(offered sorvana-cli "$command" --) " == *" $option "* ]] ||
            { echo "FAIL: bash completion of $command lacks $option"; failures=$((failures + 1)); }
        grep -qE -- "'(\([^)]*\))?\*?$option[=[]" "$zsh_file" || grep -q -- "{-h,$option}" "$zsh_file" ||
            { echo "FAIL: zsh completion of $command lacks $option"; failures=$((failures + 1)); }
    done
done

if command -v zsh >/dev/null; then
    checks=$((checks + 1))
    zsh -n "$zsh_file" || { echo "FAIL: zsh cannot parse $zsh_file"; failures=$((failures + 1)); }
fi

echo "completion: $((checks - failures)) passed, $failures failed"
((failures == 0))
