# fish completion for twinferret: options before one directory; --min-size
# and --workers take a number, the other options take no value. Every option
# also works with a single dash.

# True while no directory has been given yet: every word so far is an option
# or the number after --min-size/--workers.
function __twinferret_wants_directory
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    for w in $words
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $w
            case -- --
                return 0
            case -min-size --min-size -workers --workers
                set skip 1
            case '-?*'
            case '*'
                return 1
        end
    end
    return 0
end

complete -c twinferret -f
complete -c twinferret -n __twinferret_wants_directory -a '(__fish_complete_directories (commandline -ct) "")'

complete -c twinferret -s h -l help -o help -d 'Show the options and exit'
complete -c twinferret -l delete -o delete -d 'Delete duplicate copies'
complete -c twinferret -l link -o link -d 'Replace duplicate copies with hardlinks'
complete -c twinferret -l dry-run -o dry-run -d 'Show the plan without making any changes'
complete -c twinferret -l yes -o yes -d 'Skip the confirmation prompt and apply immediately'
complete -c twinferret -l json -o json -d 'Stream output as JSON Lines instead of text'
complete -c twinferret -l min-size -o min-size -x -d 'Skip files smaller than this many bytes (integer)'
complete -c twinferret -l workers -o workers -x -d 'Number of parallel hashing workers (integer)'
complete -c twinferret -l basic -o basic -d 'Trust the sample hash alone (report-only)'
