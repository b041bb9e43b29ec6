#!/usr/bin/env bash
# The README's picture of the layers is what its Graphviz source draws: an
# edit of docs/layers.dot without a new docs/layers.svg fails here.
#
#   layers_picture_test.sh docs/layers.dot docs/layers.svg
set -euo pipefail
source=$1 picture=$2
command -v dot >/dev/null || { echo "no dot (graphviz) here"; exit 77; }
dot -Tsvg "$source" | cmp -s - "$picture" ||
  { echo "FAIL: $picture is not what $source draws: dot -Tsvg $source -o $picture" >&2; exit 1; }
echo "the picture is what its source draws"
