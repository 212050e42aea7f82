#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
# Idempotent: apt is only asked when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  # The newest clang-tidy Debian 12 carries: it leaves system headers out of its checks, a third
  # less time than version 14.
  clang-tidy-22
  nlohmann-json3-dev libsqlite3-dev sqlite3 libssl-dev openssl libsodium-dev
  libcurl4-openssl-dev libzip-dev libbrotli-dev brotli libpng-dev
  libx11-dev libxfixes-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg python3 minisign dpkg
  # What the yt-dlp helper imports from Debian's interpreter: certificates, Brotli responses,
  # fast AES for encrypted streams, and the desktop keyring that holds Chrome's cookie key.
  python3-certifi python3-brotli python3-pycryptodome python3-secretstorage
  xvfb xauth xclip xdotool x11-utils imagemagick webkit2gtk-driver python3-selenium trayer xcompmgr
  fonts-wqy-microhei
  libayatana-appindicator3-dev xdg-utils file gsettings-desktop-schemas libglib2.0-bin dbus dbus-bin
  openbox haskell-status-notifier-item-utils python3-dbus python3-gi
  # The update service's tests ask the real polkitd where they can.
  polkitd
  gir1.2-gtk-3.0
  time procps
  # Drives as a desktop mounts them, for the tests of downloads and compressions on them: NTFS and
  # exFAT through their FUSE drivers, and ext4, each made on an image.
  ntfs-3g exfat-fuse exfatprogs e2fsprogs
  # The Debian package (scripts/package.sh) and its checks.
  debhelper dpkg-dev librsvg2-bin librsvg2-common lintian desktop-file-utils appstream
  clang libclang-rt-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# Node and npm (page build, yt-dlp): Debian's, unless the machine has its own; Debian's npm
# conflicts with other builds of node.
if ! command -v node >/dev/null; then packages+=(nodejs); fi
if ! command -v npm >/dev/null; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian's yt-dlp package, which the build packs into the yt-dlp helper (the system's apt sources
# stay untouched); once, while the cached copy matches.
bash "$(dirname "$0")/fetch-ytdlp.sh" "$(dirname "$0")/../build/debs"

# The page build's packages, from the lock file; again only when the lock file changed.
pages_dir="$(dirname "$0")/../pages"
if ! cmp -s "$pages_dir/package-lock.json" "$pages_dir/node_modules/.installed-package-lock.json"; then
  (cd "$pages_dir" && npm ci --no-audit --no-fund && cp package-lock.json node_modules/.installed-package-lock.json)
fi
