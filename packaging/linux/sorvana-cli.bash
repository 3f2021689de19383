# bash completion for sorvana-cli: its commands, each command's options and their values, and
# audio files and folders as operands. Works with and without the bash-completion package.

# Folders and files with one of the audio suffixes, in any letter case.
_sorvana_cli_audio_paths() {
    local cur=$1 path
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    for path in $(compgen -d -- "$cur"); do COMPREPLY+=("$path"); done
    for path in $(compgen -f -- "$cur"); do
        [[ -d $path ]] && continue
        case ${path,,} in
        *.mp3 | *.wav | *.wave | *.flac | *.m4a | *.mp4 | *.aac | *.ogg | *.oga | *.opus | *.aiff | *.aif)
            COMPREPLY+=("$path") ;;
        esac
    done
}

_sorvana_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local cword=$COMP_CWORD
    # "--format=csv" arrives as three words where "=" breaks words (bash's default).
    if [[ $cur == "=" ]]; then
        cur=""
    elif [[ $prev == "=" ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()

    if ((cword == 1)); then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "analyze probe tags undo update export" -- "$cur"))
        fi
        return
    fi

    local command=${COMP_WORDS[1]} options="" i
    # After "--" every word is an operand.
    for ((i = 2; i < cword; i++)); do
        if [[ ${COMP_WORDS[i]} == "--" ]]; then
            [[ $command == update || $command == undo ]] || _sorvana_cli_audio_paths "$cur"
            return
        fi
    done

    case $command in
    analyze)
        case $prev in
        --jobs) return ;;
        --format) COMPREPLY=($(compgen -W "table json csv" -- "$cur")); return ;;
        --bpm-range) COMPREPLY=($(compgen -W "70-180 70-140 88-175 100-200" -- "$cur")); return ;;
        --energy-target) COMPREPLY=($(compgen -W "energy comment artist label" -- "$cur")); return ;;
        --rename) COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8 9 10 11" -- "$cur")); return ;;
        --key-format) COMPREPLY=($(compgen -W "camelot musical" -- "$cur")); return ;;
        --key-tag) COMPREPLY=($(compgen -W "camelot open-key musical" -- "$cur")); return ;;
        esac
        options="--jobs --format --diagnostics --bpm-range --bom --no-progress --write-tags --serato-grid --energy-target
                 --key-tag --bpm-decimals --energy-main-comment --rename --dry-run --zero-pad --key-format --help"
        ;;
    probe)
        options="--help"
        ;;
    tags)
        case $prev in
        --set)
            compopt -o nospace 2>/dev/null
            COMPREPLY=($(compgen -S = -W "title artist remixer album album_artist genre label comment year
                                           track_number" -- "$cur"))
            return
            ;;
        --cover)
            compopt -o filenames 2>/dev/null
            local path IFS=$'\n'
            for path in $(compgen -f -- "$cur"); do
                [[ -d $path || ${path,,} == *.jpg || ${path,,} == *.jpeg || ${path,,} == *.png ]] && COMPREPLY+=("$path")
            done
            return
            ;;
        esac
        options="--set --cover --remove-cover --help"
        ;;
    undo)
        case $prev in
        --format) COMPREPLY=($(compgen -W "table json" -- "$cur")); return ;;
        esac
        [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--list --format --help" -- "$cur"))
        return
        ;;
    export)
        case $prev in
        --format) COMPREPLY=($(compgen -W "rekordbox-xml traktor-nml moves" -- "$cur")); return ;;
        --output | --history) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --journal) compopt -o dirnames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --playlist) return ;;
        esac
        options="--format --output --playlist --history --journal --help"
        ;;
    update)
        case $prev in
        --base-url | --public-key | --official-host) return ;;
        --ca-bundle) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --data-dir) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")); return ;;
        esac
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--base-url --public-key --ca-bundle --official-host --data-dir --help" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "check download" -- "$cur"))
        fi
        return
        ;;
    *)
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        _sorvana_cli_audio_paths "$cur"
    fi
}

complete -F _sorvana_cli sorvana-cli
