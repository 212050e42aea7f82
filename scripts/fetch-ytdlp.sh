#!/usr/bin/env bash
# Fetches the Debian package of yt-dlp that the build packs into its helper, from Debian 12's
# backports through a private source list: the system's apt sources and lists stay untouched.
# Idempotent: a cached package with the expected digest is kept.
#   fetch-ytdlp.sh CACHE_DIR    puts the package into CACHE_DIR (made when missing)
#   fetch-ytdlp.sh --deb-name   prints the package's file name
set -euo pipefail

suite=bookworm-backports
version=2025.04.30-1~bpo12+1
sha256=f758a696d81d65a9ab0fd3692f282b0f8622fa47c39746c9258192bfbe4a8dd7
archive=http://deb.debian.org/debian
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
deb_name="yt-dlp_${version}_all.deb"

if [ "${1:-}" = "--deb-name" ]; then
  echo "$deb_name"
  exit 0
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 CACHE_DIR | --deb-name" >&2
  exit 2
fi

# apt reads its folders as absolute paths.
cache_dir=$(realpath -m "$1")
target="$cache_dir/$deb_name"
digest_of() { sha256sum "$1" | cut -d' ' -f1; }

if [ -f "$target" ] && [ "$(digest_of "$target")" = "$sha256" ]; then exit 0; fi

mkdir -p "$cache_dir"
work=$(mktemp -d "$cache_dir/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/get"
echo "deb [signed-by=$keyring] $archive $suite main" >"$work/sources.list"
apt_options=(
  -q -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o Dir::State::Lists="$work/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
  -o Dir::Cache::Archives="$work/archives" -o APT::Update::Error-Mode=any
  # The unprivileged download user cannot write into a private folder of root's.
  -o APT::Sandbox::User=root
)

fail() {
  {
    echo "error: cannot fetch $deb_name from Debian's $suite ($1)."
    echo "The build packs yt-dlp from that package and needs network access to Debian's archive"
    echo "once: run scripts/install-deps.sh where $archive can be reached, or put the file"
    echo "into $cache_dir."
  } >&2
  exit 1
}

echo "fetching yt-dlp $version from Debian's $suite"
if ! apt-get "${apt_options[@]}" update >"$work/log" 2>&1; then
  grep -E '^(E|W|Err):' "$work/log" >&2 || tail -5 "$work/log" >&2
  fail "no network access, or the archive could not be read"
fi
if ! (cd "$work/get" && apt-get "${apt_options[@]}" download "yt-dlp=$version") >"$work/log" 2>&1; then
  grep -E '^(E|W|Err):' "$work/log" >&2 || tail -5 "$work/log" >&2
  echo "offered:" >&2
  apt-cache "${apt_options[@]}" madison yt-dlp >&2 || true
  fail "the archive does not offer this version"
fi
fetched="$work/get/$deb_name"
if [ ! -f "$fetched" ] || [ "$(digest_of "$fetched")" != "$sha256" ]; then
  fail "its SHA-256 is not $sha256"
fi
mv "$fetched" "$target"
