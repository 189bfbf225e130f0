#!/bin/sh
# Prints the path of a supported CPython interpreter, or fails.
#   tools/find_python.sh          the newest supported version found (3.15 down to 3.11)
#   tools/find_python.sh 3.12     that version
# PATH comes first: the newest python3.x on PATH (which may be a pyenv shim that only
# answers with PYENV_VERSION set), then python3 on PATH. Only when PATH has no
# supported CPython are pyenv's own installs and the usual system locations tried.
# The choice and where it came from go to standard error, the path to standard output.
SUPPORTED="3.15 3.14 3.13 3.12 3.11"
versions="${1:-$SUPPORTED}"
ok() { [ -n "$1" ] && "$1" -c "import sys; sys.exit(sys.version_info[:2] != ($2, $3))" >/dev/null 2>&1; }

# found PYTHON MAJOR MINOR WHERE: print the interpreter behind PYTHON and exit, if it is that version.
found() {
  if ok "$1" "$2" "$3"; then
    # Resolve a shim to the interpreter it runs, so the venv is made from it.
    chosen=$("$1" -c 'import sys; print(sys.executable)')
    full=$("$1" -c 'import platform; print(platform.python_version())')
    echo "find_python.sh: CPython $full at $chosen ($4)" >&2
    echo "$chosen"
    exit 0
  fi
}

# 1. PATH: the newest version that python3.x or python3 on PATH runs.
python3=$(command -v python3 2>/dev/null)
for version in $versions; do
  found "$(command -v "python$version" 2>/dev/null)" "${version%%.*}" "${version#*.}" "python$version on PATH"
  found "$python3" "${version%%.*}" "${version#*.}" "python3 on PATH"
done

# 2. Fallback: pyenv's installs, then the usual system locations.
for version in $versions; do
  major=${version%%.*}
  minor=${version#*.}
  roots="$HOME/.pyenv"
  if command -v pyenv >/dev/null 2>&1; then
    roots="$(pyenv root 2>/dev/null) $roots"
  fi
  for root in $roots; do
    for p in $(ls -d "$root"/versions/"$version".*/bin/python"$version" 2>/dev/null | sort -rV); do
      found "$p" "$major" "$minor" "pyenv's install, as PATH has no CPython $version"
    done
  done
  for p in /usr/local/bin/python$version /usr/bin/python$version /usr/bin/python3; do
    found "$p" "$major" "$minor" "not on PATH"
  done
done
echo "find_python.sh: no CPython ${1:-3.11 to 3.15} found (set PYTHON=/path/to/python3.x)" >&2
exit 1
