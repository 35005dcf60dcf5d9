#!/usr/bin/env bash
# Writes the source archive of the files that git tracks, as they are in the working tree, to
# ARCHIVE (.tar.gz):
#   scripts/source_archive.sh ARCHIVE SECONDS
# Its files sit in desctree-VERSION/ and carry the time SECONDS (the release's); it adds
# packaging/commit, which names the commit (scripts/commit.sh), so that a build of the
# unpacked archive records the same commit as one of the checkout. Files that git does not
# track are left out. The same files and time give the same bytes, whatever git's settings
# and gzip's environment say.
set -euo pipefail
archive=$(realpath -m "$1")
seconds=$2
cd "$(dirname "$0")/.."
unset GZIP  # options that gzip would add to its own

version=$(sed -n '1s/^desctree (\([^)]*\)).*/\1/p' packaging/changelog)
commit=$(scripts/commit.sh)
# No attributes but the project's: a builder's own file could convert, filter or leave out files.
fixed_git() {
  git -c core.attributesFile=/dev/null "$@"
}
index=$(mktemp)
trap 'rm -f "$index"' EXIT
cp "$(git rev-parse --git-path index)" "$index"
export GIT_INDEX_FILE=$index
fixed_git add --update
git update-index --add --cacheinfo "100644,$(echo "$commit" | git hash-object -w --stdin),packaging/commit"
tree=$(git write-tree)
# A commit of its own, with the release's time and no parent, so that the archive's bytes
# depend on the tree and the time alone: its message in UTF-8 (no encoding header) and no
# signature, whatever git's configuration says.
snapshot=$(GIT_AUTHOR_NAME=desctree GIT_AUTHOR_EMAIL=desctree GIT_AUTHOR_DATE="@$seconds +0000" \
           GIT_COMMITTER_NAME=desctree GIT_COMMITTER_EMAIL=desctree \
           GIT_COMMITTER_DATE="@$seconds +0000" \
           fixed_git -c i18n.commitEncoding=UTF-8 commit-tree --no-gpg-sign "$tree" \
               -m "desctree $version, commit $commit")
fixed_git -c tar.umask=022 archive --format=tar --prefix="desctree-$version/" "$snapshot" \
  | gzip -9 -n >"$archive"
