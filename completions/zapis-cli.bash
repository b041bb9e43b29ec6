# bash completion for zapis-cli
#
# The command, then each command's words in their places: the port (the
# slots, auto, and the serial devices there are), the kind of upload, files
# for convert, and the options of the command, each offered once.

_zapis_cli_ports() {
  local devices=() d
  for d in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS*; do
    [[ -e $d ]] && devices+=("$d")
  done
  mapfile -t COMPREPLY < <(compgen -W "$(printf 'COM%s ' {1..20}) auto ${devices[*]}" -- "$1")
  # Any other device path, such as /dev/serial/by-id/... or a pseudo-terminal.
  if [[ ${#COMPREPLY[@]} -eq 0 && $1 == */* ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
  fi
}

_zapis_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # The value of an option.
  case $prev in
    --dir)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --record)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --wait | --gain) return ;;
  esac

  # The words so far: the command, the words after it, the options given.
  local i word command="" args=() given=" "
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --dir | --record | --wait | --gain) given+="$word "; ((i++)) ;;
      -*) given+="$word " ;;
      *) if [[ -z $command ]]; then command=$word; else args+=("$word"); fi ;;
    esac
  done

  local options=""
  case $command in
    "")
      if [[ $cur == -* ]]; then
        options="--help --version --trace"
      else
        mapfile -t COMPREPLY < <(compgen -W "scan ports connect upload convert check play help" -- "$cur")
        return
      fi
      ;;
    scan | ports) options="--trace" ;;
    help)
      # The command whose own help is asked for.
      if [[ ${#args[@]} -eq 0 && $cur != -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "scan ports connect upload convert check help" -- "$cur")
      fi
      return
      ;;
    connect)
      if [[ ${#args[@]} -eq 0 && $cur != -* ]]; then
        _zapis_cli_ports "$cur"
        return
      fi
      options="--wait --trace"
      ;;
    upload)
      if [[ ${#args[@]} -eq 0 && $cur != -* ]]; then
        _zapis_cli_ports "$cur"
        return
      fi
      if [[ ${#args[@]} -eq 1 && $cur != -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "messages siren all" -- "$cur")
        return
      fi
      options="--dir --wait --convert --repeat --record --quiet --trace"
      ;;
    convert)
      if [[ ${#args[@]} -lt 2 && $cur != -* ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
      fi
      options="--voice --gain --keep-level --no-dither --trim --trace"
      # The voice prepared, the gain set or the level kept: one of them.
      [[ $given == *" --gain "* ]] && options=${options/--keep-level/} && options=${options/--voice/}
      [[ $given == *" --keep-level "* ]] && options=${options/--gain/} && options=${options/--voice/}
      [[ $given == *" --voice "* ]] && options=${options/--gain/} && options=${options/--keep-level/}
      ;;
    check)
      compopt -o filenames 2>/dev/null
      options="--dir --trace"
      if [[ $cur != -* ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
      fi
      ;;
    play)
      # A file, or the slot of the sound folder's: ppk1, ppk2, siren.
      if [[ ${#args[@]} -eq 0 && $cur != -* ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -W "ppk1 ppk2 siren" -- "$cur"; compgen -f -- "$cur")
        return
      fi
      options="--dir --trace"
      ;;
    *) return ;;
  esac

  local option offered=""
  for option in $options; do
    [[ $given == *" $option "* ]] || offered+="$option "
  done
  mapfile -t COMPREPLY < <(compgen -W "$offered" -- "$cur")
}

complete -F _zapis_cli zapis-cli
