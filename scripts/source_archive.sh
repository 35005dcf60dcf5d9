#!/usr/bin/env bash
# Writes the source archive of the working tree, as git would commit it, to ARCHIVE (.tar.gz):
#   scripts/source_archive.sh ARCHIVE SECONDS
# Its files sit in desctree-VERSION/ and carry the time SECONDS (the release's); it adds
# packaging/commit, which names the commit (scripts/commit.sh), so that a build of the
# unpacked archive records the same commit as one of the checkout. The same tree and time
# give the same bytes.
set -euo pipefail
archive=$(realpath -m "$1")
seconds=$2
cd "$(dirname "$0")/.."

version=$(sed -n '1s/^desctree (\([^)]*\)).*/\1/p' packaging/changelog)
commit=$(scripts/commit.sh)
index=$(mktemp)
trap 'rm -f "$index"' EXIT
cp "$(git rev-parse --git-path index)" "$index"
export GIT_INDEX_FILE=$index
git add --all
git update-index --add --cacheinfo "100644,$(echo "$commit" | git hash-object -w --stdin),packaging/commit"
tree=$(git write-tree)
# A commit of its own, with the release's time and no parent, so that the archive's bytes
# depend on the tree and the time alone.
snapshot=$(GIT_AUTHOR_NAME=desctree GIT_AUTHOR_EMAIL=desctree GIT_AUTHOR_DATE="@$seconds +0000" \
           GIT_COMMITTER_NAME=desctree GIT_COMMITTER_EMAIL=desctree \
           GIT_COMMITTER_DATE="@$seconds +0000" \
           git commit-tree "$tree" -m "desctree $version, commit $commit")
git -c tar.umask=022 archive --format=tar --prefix="desctree-$version/" "$snapshot" \
  | gzip -9 -n >"$archive"
