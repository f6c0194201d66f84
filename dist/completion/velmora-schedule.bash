# SPDX-License-Identifier: MIT
# bash completion for velmora-schedule
_velmora_schedule() {
  local cur prev command i
  # The codes --ignore takes (a job may follow after ":").
  local warning_codes="lookalike-character other-notation seconds-field empty-field
    whitespace-in-field too-few-fields extra-fields name-reads-zero trailing-text step-zero
    out-of-range day-and-weekday weekday-origin never-runs dst-skipped dst-repeated wrong-type
    duplicate-key trailing-space wide-step"
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  command=
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      check|next|explain|due|status|last|help) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  case $prev in
    --file|--scheduler) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --directory) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --count|--from|--until|--since|--at|--job) return ;;
    --week-start) COMPREPLY=($(compgen -W "monday tuesday wednesday thursday friday saturday sunday" -- "$cur")); return ;;
    --ignore)
      COMPREPLY=($(compgen -W "$warning_codes" -- "$cur")); return ;;
  esac
  local options
  case $command in
    '') COMPREPLY=($(compgen -W "check next explain due status last help --help --version --json" -- "$cur")); return ;;
    check) options="--count --from --week-start --ignore --json" ;;
    next) options="--count --from --until --job --week-start --ignore --json" ;;
    explain) options="--count --from --until --week-start --ignore --json" ;;
    due) options="--at --scheduler --json" ;;
    status) options="--from --scheduler --file --directory --json" ;;
    last) options="--job --since --until --count --file --directory --json" ;;
    *) return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ $command != explain && $command != status ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -F _velmora_schedule velmora-schedule
