#!/bin/sh
# Draws the dependency graph of the rooms (the folders of src/ and tools/): an edge A -> B for
# every room A whose sources include a header of room B, labelled with the number of such
# includes. Writes docs/rooms.dot, and docs/rooms.svg when Graphviz's dot is installed.
# Usage: sh tools/rooms-graph.sh   (from anywhere in the tree)
set -e
cd "$(dirname "$0")/.."
out=docs/rooms.dot
{
  echo "// The rooms of the code and the includes between them (made by tools/rooms-graph.sh)."
  echo "digraph rooms {"
  echo "  rankdir=TB; node [shape=box, fontname=\"sans-serif\"]; edge [fontname=\"sans-serif\", fontsize=10];"
  for file in $(git ls-files 'src/*.cc' 'src/*.h' | grep -v '_test\.cc$'); do
    room=$(echo "$file" | cut -d/ -f2)
    grep -o '^#include "[a-z_]*/' "$file" | sed 's/#include "//; s/\///' | while read -r used; do
      if [ "$used" != "$room" ]; then echo "$room $used"; fi
    done
  done | sort | uniq -c | awk '{ printf "  \"%s\" -> \"%s\" [label=\"%s\"];\n", $2, $3, $1 }'
  echo "}"
} >"$out.tmp"
mv "$out.tmp" "$out"
if command -v dot >/dev/null 2>&1; then
  dot -Tsvg "$out" -o docs/rooms.svg.tmp && mv docs/rooms.svg.tmp docs/rooms.svg
fi
echo "wrote $out$(command -v dot >/dev/null 2>&1 && echo ' and docs/rooms.svg')"
