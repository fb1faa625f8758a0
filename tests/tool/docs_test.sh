#!/usr/bin/env bash
# The man page and the bash completion the build writes from the tool's help: they hold what the
# help says (every command, every option of each), the completion completes it, and both are
# installed where man and bash-completion look.
#
#   docs_test.sh NUVREL DOCS_DIR BUILD_DIR WORKDIR
set -euo pipefail

tool=$1
docs=$2
build=$3
work=$4
# shellcheck source=script_support.sh
source "$(dirname "$0")/script_support.sh"
start_in "$work"

# The page's text with roff's escapes undone: what the help said.
sed -e '/^\.fi$/d' -e '/^\.nf$/d' -e 's/\\-/-/g' -e 's/\\&//' -e 's/\\e/\\/g' "$docs/nuvrel.1" > page.txt
"$tool" --help > help.txt || fail "nuvrel --help failed"
grep -qxF "Usage: nuvrel COMMAND [OPTIONS]" page.txt || fail "man page: no usage line"
commands=$(awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }' help.txt)
[ -n "$commands" ] || fail "no commands in the help"
for command in $commands; do
  [ "$command" = help ] && continue
  grep -qxF ".SS nuvrel $command" page.txt || fail "man page: no section for $command"
  "$tool" help "$command" > command.txt
  # Every line of the command's help, in order, in the page.
  awk -v page=page.txt 'BEGIN { while ((getline line < page) > 0) text[++n] = line }
       { while (++at <= n && text[at] != $0) {} if (at > n) { print "missing: " $0; exit 1 } }' command.txt \
    || fail "man page: nuvrel help $command is not all there"
done
if command -v man >/dev/null 2>&1; then
  MANWIDTH=100 man -l "$docs/nuvrel.1" 2> man-errors.txt > man.txt || true
  grep -q "nuvrel dewarp --calib" man.txt || fail "man cannot show the page: $(cat man-errors.txt)"
fi

# complete WORDS...: what the completion offers for the last word.
complete_words() {
  (
    # shellcheck source=/dev/null
    source "$docs/nuvrel.bash"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _nuvrel
    printf '%s\n' "${COMPREPLY[@]}"
  )
}
bash -n "$docs/nuvrel.bash" || fail "completion: not valid bash"
# Only option names in the lists: a quote or a word of a description would break the completion.
! grep -E 'options="[^"]*([^-a-z0-9 "]|[a-z] [a-z])' "$docs/nuvrel.bash" || fail "completion: a word that is no option"
[ "$(complete_words nuvrel dew)" = dewarp ] || fail "completion: 'nuvrel dew' gives $(complete_words nuvrel dew)"
[ "$(complete_words nuvrel help ch)" = check ] || fail "completion: 'nuvrel help ch'"
for command in $commands; do
  [ "$command" = help ] && continue
  # Every option the command's help lists is offered for its first letters.
  for option in $("$tool" help "$command" | grep -oE '^  (-[a-zA-Z], )?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+$'); do
    # Through a file: grep -q ends at its first match, and with pipefail the writer's SIGPIPE would fail.
    complete_words nuvrel "$command" "${option:0:4}" > offered.txt
    grep -qxF -- "$option" offered.txt \
      || fail "completion: nuvrel $command ${option:0:4} does not offer $option"
  done
done
complete_words nuvrel import - > offered.txt
grep -qxF -- -y offered.txt || fail "completion: import -y"

# Installed where man and bash-completion look.
cmake --install "$build" --prefix "$work/prefix" > install.txt 2>&1 || fail "install: $(tail -5 install.txt)"
cmp -s "$docs/nuvrel.1" "$work/prefix/share/man/man1/nuvrel.1" || fail "the man page is not installed"
cmp -s "$docs/nuvrel.bash" "$work/prefix/share/bash-completion/completions/nuvrel" || fail "the completion is not installed"
echo "docs test passed: the man page and the completion say what the help says, and are installed"
