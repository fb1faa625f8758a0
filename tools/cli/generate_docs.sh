#!/usr/bin/env bash
# Writes the nuvrel tool's man page and its bash completion from the tool's own help text, at
# build time, so that neither can drift from what the tool says:
#
#   generate_docs.sh NUVREL OUTDIR     writes OUTDIR/nuvrel.1 and OUTDIR/nuvrel.bash
#
# NUVREL may be a command of several words (an emulator and the tool, for a cross build).
#
# The man page holds `nuvrel --help` and every command's `nuvrel help COMMAND` as they are (the
# help is laid out for a terminal already). The completion completes the commands listed under
# "Commands:" and, for each, the options its help lists (lines of the options' column that start
# with "-x, --name" or "--name"), then file names.
set -euo pipefail

read -r -a tool <<< "$1"
out=$2
mkdir -p "$out"

top=$("${tool[@]}" --help)
version=$("${tool[@]}" --version | head -n 1)
commands=$(printf '%s\n' "$top" | awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]/ { print $1 }')

# roff: a backslash is \e, a line that starts with . or ' is kept literal by \&, and - is \- (a minus
# sign, so that options can be searched for and copied).
roff() {
  sed -e 's/\\/\\e/g' -e 's/^\([.'"'"']\)/\\\&\1/' -e 's/-/\\-/g'
}

# The first sentence of the description, up to its colon: the man page's NAME line.
summary=$(printf '%s\n' "$top" | awk 'NR > 2 && /^$/ { exit } NR > 2 { printf "%s ", $0 }' | sed -e 's/:.*//' -e 's/^\(.\)/\L\1/')

{
  echo ".TH NUVREL 1 \"\" \"$version\" \"User Commands\""
  echo ".SH NAME"
  echo "nuvrel \\- $summary" | sed -e 's/\([^\\]\)-/\1\\-/g'
  echo ".SH SYNOPSIS"
  echo ".nf"
  printf '%s\n' "$top" | roff
  echo ".fi"
  echo ".SH COMMANDS"
  for command in $commands; do
    [ "$command" = help ] && continue
    echo ".SS nuvrel $command"
    echo ".nf"
    "${tool[@]}" help "$command" | roff
    echo ".fi"
  done
} > "$out/nuvrel.1"

# options COMMAND: the long options and one-letter forms its help lists, at the start of a line in
# the options' column (two blanks in; a description's own lines are further in).
options() {
  "${tool[@]}" help "$1" | grep -E '^  (-[a-zA-Z], )?--[a-z0-9]' | sed -E 's/^ +//' |
    awk '{ for (i = 1; i <= NF; ++i) { word = $i; sub(/,$/, "", word);
                                      if (word ~ /^(-[a-zA-Z]|--[a-z0-9][a-z0-9-]*)$/) print word; else break } }' |
    sort -u | tr '\n' ' ' | sed 's/ $//'
}

{
  echo "# bash completion for nuvrel, generated from its help text ($version)."
  echo "_nuvrel() {"
  echo '  local cur=${COMP_WORDS[COMP_CWORD]}'
  echo '  if [ "$COMP_CWORD" -eq 1 ]; then'
  echo "    mapfile -t COMPREPLY < <(compgen -W \"$(echo $commands) --help --version\" -- \"\$cur\")"
  echo '    return'
  echo '  fi'
  echo '  local options='
  echo '  case ${COMP_WORDS[1]} in'
  for command in $commands; do
    if [ "$command" = help ]; then
      echo "    help) [ \"\$COMP_CWORD\" -eq 2 ] && mapfile -t COMPREPLY < <(compgen -W \"$(echo $commands | sed 's/ *help//')\" -- \"\$cur\"); return ;;"
    else
      echo "    $command) options=\"$(options "$command")\" ;;"
    fi
  done
  echo '  esac'
  echo '  if [[ $cur == -* ]]; then'
  echo '    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")'
  echo '  else'
  echo '    mapfile -t COMPREPLY < <(compgen -f -- "$cur")'
  echo '  fi'
  echo '}'
  echo 'complete -o filenames -o bashdefault -F _nuvrel nuvrel'
} > "$out/nuvrel.bash"
