# bash completion for zapis-board

_zapis_board() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    --link)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --out)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    # A byte, a list of bytes or a number: nothing to offer.
    --greeting-reply | --stray | --stall-after | --hang-up-after | --block-delay-ms) return ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "--link --out --silent --greeting-reply --one-greeting --stray
    --replies-twice --stall-after --hang-up-after --pace --block-delay-ms --version --help" \
    -- "$cur")
}

complete -F _zapis_board zapis-board
