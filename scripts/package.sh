#!/usr/bin/env bash
# Builds the Debian package dist/tesmar_<version>_<arch>.deb: the default preset's build of the
# application and the helpers it staged, packed by debhelper through dpkg-buildpackage from
# packaging/ (copied into the build folder, so the source tree stays clean).
#
# usage: scripts/package.sh [--no-build] [--build-dir DIR] [--out DIR] [--executable FILE --version VERSION]
#   --no-build    use the build as it is (the tests, after their build)
#   --build-dir   the build to pack (build/default)
#   --out DIR     where the package goes (dist/)
#   --executable, --version
#                 package this executable of the same build as that version (the update tests'
#                 releases); the changelog gains an entry for it
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build_dir=$source_dir/build/default
out_dir=$source_dir/dist
build=1
executable=
version=
while [ $# -gt 0 ]; do
  case $1 in
    --no-build) build=0 ;;
    --build-dir) build_dir=$(realpath "$2"); shift ;;
    --out) out_dir=$(realpath -m "$2"); shift ;;
    --executable) executable=$(realpath "$2"); shift ;;
    --version) version=$2; shift ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$build" = 1 ]; then
  bash scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target tesmar
fi

project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [ -z "$executable" ]; then
  executable=$build_dir/bin/tesmar
  version=$project_version
  if [ "$changelog_version" != "$project_version" ]; then
    echo "package.sh: packaging/debian/changelog's newest entry is $changelog_version, the build is $project_version" >&2
    exit 1
  fi
elif [ -z "$version" ]; then
  echo "package.sh: --executable needs --version" >&2
  exit 2
fi

work=$build_dir/deb/$version-$(basename "$out_dir")
rm -rf "$work"
mkdir -p "$work/src" "$out_dir"
cp -r packaging/. "$work/src/"
if [ "$version" != "$changelog_version" ]; then
  { printf 'tesmar (%s) bookworm; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n\n' "$version" "$version" \
      "$(dpkg-parsechangelog -l packaging/debian/changelog -S Maintainer)" "$(date -R)"
    cat packaging/debian/changelog; } >"$work/src/debian/changelog"
fi

(cd "$work/src" && TESMAR_EXECUTABLE=$executable TESMAR_BUILD_DIR=$build_dir \
  dpkg-buildpackage --build=binary --unsigned-source --unsigned-changes --no-pre-clean >"$work/build.log" 2>&1) || {
  tail -40 "$work/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed; the whole log is $work/build.log" >&2
  exit 1
}
deb=tesmar_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
mv "$work/$deb" "$out_dir/$deb"
echo "$out_dir/$deb"
