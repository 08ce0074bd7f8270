#!/bin/sh
# completions.sh PROGRAM DIR: writes the bash, zsh and fish completions of opcost-compare
# into DIR (opcost-compare, _opcost-compare, opcost-compare.fish), read from what
# PROGRAM --help lists, so that they name every option the program takes and none else.
# An option whose value is FILE or PREFIX completes file names; one with a list of values
# ({table,csv}) completes those, as --builds and --baseline complete the builds and
# --category the categories that the help's end names; any other value is the user's to
# type; a BUILD is a file.
set -eu
program=$1 dir=$2

# One line per option: short names, long names (each space-separated), the kind of its
# value (none, file, choice, word), the choices, and its description's first phrase.
"$program" --help | awk '
  /^Options:$/ { inside = 1; next }
  inside && /^$/ { exit }
  inside && /^  -/ {
    if (name != "") emit()
    # The names, then after one space the value (which may hold single spaces), then
    # after two or more the description, or none where it goes on the next line.
    line = substr($0, 3)
    name = line; sub(/ .*$/, "", name)
    rest = substr(line, length(name) + 1); type = ""
    if (rest ~ /^ [^ ]/) {
      type = substr(rest, 2); sub(/  .*$/, "", type)
      rest = substr(rest, length(type) + 2)
    }
    sub(/^ +/, "", rest); description = rest
    next
  }
  inside && /^   / && description == "" { description = $0; sub(/^ +/, "", description) }
  END { if (name != "") emit() }
  function emit(   names, n, i, shorts, longs, kind, choices) {
    n = split(name, names, ",")
    shorts = ""; longs = ""
    for (i = 1; i <= n; i++)
      if (names[i] ~ /^--/) longs = longs " " substr(names[i], 3); else shorts = shorts " " substr(names[i], 2)
    kind = "none"; choices = ""
    if (type ~ /\{/) {
      kind = "choice"; choices = type
      sub(/^[^{]*\{/, "", choices); sub(/\}.*$/, "", choices); gsub(/,/, " ", choices)
    } else if (type ~ /^(FILE|PREFIX)/) kind = "file"
    else if (type != "") kind = "word"
    sub(/[:(].*$/, "", description); sub(/ +$/, "", description)
    printf "%s|%s|%s|%s|%s\n", substr(shorts, 2), substr(longs, 2), kind, choices, description
    name = ""; description = ""
  }' >"$dir/options"
[ -s "$dir/options" ] || { echo "completions.sh: $program --help lists no options" >&2; exit 1; }

# The builds and the categories, as the end of the help names them: the categories, which
# hold blanks, one a line.
builds=$("$program" --help | sed -n 's/^--builds names any of: //p')
categories=$("$program" --help | awk '
  /^--category names any of/ { sub(/^[^:]*: */, ""); names = $0; inside = 1; next }
  inside && /^  / { sub(/^ +/, ""); names = names " " $0; next }
  inside { exit }
  END { gsub(/, /, "\n", names); print names }')
[ -n "$builds" ] && [ -n "$categories" ] ||
  { echo "completions.sh: $program --help names no builds or no categories" >&2; exit 1; }
awk -F'|' -v OFS='|' -v builds="$builds" '
  $2 == "builds" || $2 == "baseline" { $3 = "choice"; $4 = builds }
  $2 == "category" { $3 = "names" }
  { print }' "$dir/options" >"$dir/options.valued" && mv "$dir/options.valued" "$dir/options"
# Each shell's quoting of the categories: a bash word list split at newlines, zsh's and
# fish's quoted words.
bash_names=$(printf '%s\n' "$categories" | awk '{ printf "%s%s", (NR > 1 ? "\\n" : ""), $0 }')
quoted_names=$(printf '%s\n' "$categories" | awk '{ printf "%s\"%s\"", (NR > 1 ? " " : ""), $0 }')
fish_names=$(printf '%s\n' "$categories" | awk "{ printf \"%s'%s'\", (NR > 1 ? \" \" : \"\"), \$0 }")

# bash: the options after a dash, an option's values after it, files otherwise.
{
  echo "# bash completion of opcost-compare; written by completions.sh from its --help."
  echo "_opcost_compare() {"
  echo '  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}'
  echo '  COMPREPLY=()'
  echo '  case $prev in'
  while IFS='|' read -r shorts longs kind choices description; do
    [ "$kind" = none ] && continue
    patterns=$(for s in $shorts; do printf '%s|' "-$s"; done; for l in $longs; do printf '%s|' "--$l"; done)
    case $kind in
      choice) action="mapfile -t COMPREPLY < <(compgen -W '$choices' -- \"\$cur\")" ;;
      names) action="mapfile -t COMPREPLY < <(IFS=\$'\\n'; compgen -W \$'$bash_names' -- \"\$cur\")" ;;
      file) action="mapfile -t COMPREPLY < <(compgen -f -- \"\$cur\")" ;;
      word) action=":" ;;
    esac
    printf '    %s) %s; return ;;\n' "${patterns%|}" "$action"
  done <"$dir/options"
  echo '  esac'
  words=$(while IFS='|' read -r shorts longs kind choices description; do
    for s in $shorts; do printf ' -%s' "$s"; done
    for l in $longs; do printf ' --%s' "$l"; done
  done <"$dir/options")
  echo '  if [[ $cur == -* ]]; then'
  echo "    mapfile -t COMPREPLY < <(compgen -W '${words# }' -- \"\$cur\")"
  echo '  else'
  echo '    mapfile -t COMPREPLY < <(compgen -f -- "$cur")'
  echo '  fi'
  echo "}"
  echo "complete -o filenames -F _opcost_compare opcost-compare"
} >"$dir/opcost-compare"

# zsh: one _arguments entry per option; --help and --version stand alone.
{
  echo "#compdef opcost-compare"
  echo "# zsh completion of opcost-compare; written by completions.sh from its --help."
  echo "_arguments -s \\"
  while IFS='|' read -r shorts longs kind choices description; do
    names=$(for s in $shorts; do printf ' -%s' "$s"; done; for l in $longs; do printf ' --%s' "$l"; done)
    names=${names# }
    case $kind in
      none) value="" ;;
      choice) value=":value:($choices)" ;;
      names) value=":value:($quoted_names)" ;;
      file) value=":file:_files" ;;
      word) value=":value: " ;;
    esac
    case $longs in help | version) exclusive="- *" ;; *) exclusive=$names ;; esac
    # Quoted for zsh: each quote closed and reopened round an escaped one; brackets escaped.
    description=$(printf '%s' "$description" | sed "s/'/'\\\\''/g; s/\\([][]\\)/\\\\\\1/g")
    case $names in
      *" "*) echo "  '($exclusive)'{$(echo "$names" | tr ' ' ',')}'[$description]$value' \\" ;;
      *) echo "  '($exclusive)$names[$description]$value' \\" ;;
    esac
  done <"$dir/options"
  echo "  '*:build:_files'"
} >"$dir/_opcost-compare"

# fish: a complete line per option; a build is a file, fish's default.
{
  echo "# fish completion of opcost-compare; written by completions.sh from its --help."
  while IFS='|' read -r shorts longs kind choices description; do
    line="complete -c opcost-compare"
    for s in $shorts; do line="$line -s $s"; done
    for l in $longs; do line="$line -l $l"; done
    case $kind in
      choice) line="$line -x -a '$choices'" ;;
      names) line="$line -x -a \"$fish_names\"" ;;
      file) line="$line -r -F" ;;
      word) line="$line -x" ;;
    esac
    echo "$line -d '$(printf '%s' "$description" | sed "s/'/\\\\'/g")'"
  done <"$dir/options"
} >"$dir/opcost-compare.fish"
rm "$dir/options"
