# bash completion for twinferret                           -*- shell-script -*-
# Options before one directory; --min-size and --workers take a number, the
# other six options take no value.

_twinferret() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local flags='delete link dry-run yes json min-size workers basic help'
  COMPREPLY=()

  # "--min-size=" arrives as the words "--min-size" and "=" (COMP_WORDBREAKS
  # holds '='): a value attached to an option is a number or a boolean word,
  # nothing a completion can offer.
  if [[ $cur == '=' || $prev == '=' || $cur == -*=* ]]; then
    return 0
  fi

  # Where the options end: after "--", at the first argument that is not an
  # option, or never. An integer option without '=' takes the next word.
  local i word options_end=0 positional=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((options_end)); then
      positional=1
      break
    fi
    case $word in
      --) options_end=1 ;;
      -min-size | --min-size | -workers | --workers)
        # The value is the next word, or the word after an '='; when that is
        # the word being completed it wants a number.
        [[ ${COMP_WORDS[i + 1]-} == '=' ]] && ((i++))
        ((i + 1 == COMP_CWORD)) && return 0
        ((i++)) ;;
      =) ((i++)) ;; # a boolean's attached value
      -?*) ;;
      *) positional=1; break ;;
    esac
  done
  # twinferret takes exactly one directory.
  ((positional)) && return 0

  if ((!options_end)) && [[ $cur == -* ]]; then
    local list= f
    if [[ $cur == -- || $cur == --* || $cur == - ]]; then
      for f in $flags; do list+=" --$f"; done
    else
      for f in $flags; do list+=" -$f"; done
    fi
    COMPREPLY=($(compgen -W "$list" -- "$cur"))
    return 0
  fi

  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  COMPREPLY=($(compgen -d -- "$cur"))
}

complete -F _twinferret twinferret
