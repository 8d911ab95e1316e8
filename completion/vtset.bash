# bash completion for vtset and vtsim
#
# vtset: the actions (? and # offered quoted, since unquoted the shell would read them as a
# file pattern and a comment), the bauds, the options its --help names, rfc2217:// and the
# serial devices that `vtset --list` shows. Where --list gives nothing, the usual device
# names are globbed instead. Nothing here opens a device: the completion only reads names.

_vtset_devices() {
  local line devs=()
  # One device a line, its path first; anything else the listing prints is passed over.
  while read -r line; do
    line=${line%%[[:space:]]*}
    [[ $line == /dev/* ]] && devs+=("$line")
  done < <("${1:-vtset}" --list 2>/dev/null)
  if ((${#devs[@]} == 0)); then
    local f
    for f in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*; do
      [[ -e $f ]] && devs+=("$f")
    done
  fi
  printf '%s\n' "${devs[@]}"
}

_vtset_options() {
  # The options are the ones the program's --help lists (each at the start of a line), so the
  # list cannot go stale.
  "${1:-vtset}" --help 2>/dev/null | grep -oE -- '^ *--[a-z][a-z0-9-]*=?' | tr -d ' ' | sort -u
}

_vtset() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prog=${COMP_WORDS[0]}
  COMPREPLY=()
  # Readline splits "--trace=FILE" (and "--report=FILE") at the "=" (COMP_WORDBREAKS): "--trace", "=", "FILE".
  if ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[COMP_CWORD-1]} == = ]]; then
    [[ ${COMP_WORDS[COMP_CWORD-2]} == --trace || ${COMP_WORDS[COMP_CWORD-2]} == --report ]] &&
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return
  fi
  if [[ $cur == = ]]; then
    [[ ${COMP_WORDS[COMP_CWORD-1]} == --trace || ${COMP_WORDS[COMP_CWORD-1]} == --report ]] &&
      mapfile -t COMPREPLY < <(compgen -f)
    return
  fi
  case $cur in
    --trace=*)
      # The trace goes to a file (or - for standard error).
      mapfile -t COMPREPLY < <(compgen -P --trace= -f -- "${cur#--trace=}")
      return
      ;;
    --report=*)
      # The report goes to a file (or - for standard output).
      mapfile -t COMPREPLY < <(compgen -P --report= -f -- "${cur#--report=}")
      return
      ;;
    -*)
      mapfile -t COMPREPLY < <(compgen -W "$(_vtset_options "$prog")" -- "$cur")
      [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
      return
      ;;
    /*)
      mapfile -t COMPREPLY < <(compgen -W "$(_vtset_devices "$prog")" -- "$cur")
      return
      ;;
    \?|\\\?|\'\?*)
      COMPREPLY=("'?'")
      return
      ;;
    \#|\\\#|\'\#*)
      COMPREPLY=("'#'")
      return
      ;;
  esac
  local words="F \\'?\\' \\'#\\' C R G D 300 600 1200 2400 4800 9600 19200 57600 rfc2217://"
  mapfile -t COMPREPLY < <(compgen -W "$words $(_vtset_devices "$prog")" -- "$cur")
  [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == rfc2217:// ]] && compopt -o nospace 2>/dev/null
}

_vtsim() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  local prog=${COMP_WORDS[0]}
  COMPREPLY=()
  case $prev in
    --state|--data-file)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --modem)
      mapfile -t COMPREPLY < <(compgen -W "always never dsr cts after: flicker:" -- "$cur")
      [[ ${COMPREPLY[0]} == *: ]] && compopt -o nospace 2>/dev/null
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$("$prog" --help 2>/dev/null |
      grep -oE -- '^ *--[a-z][a-z0-9-]*' | tr -d ' ' | sort -u)" -- "$cur")
  fi
}

complete -F _vtset vtset
complete -F _vtsim vtsim
