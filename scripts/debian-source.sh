# Shared by the cross builds (scripts/build-libav-win32.sh,
# scripts/build-plplot-win32.sh): Debian source packages through a private
# apt configuration, checked before they are unpacked. Sourced, not run.
#
# The configuration lives under build/debian-source/apt: deb-src twins of the
# machine's Debian entries (deb822 files and one-line lists alike), its own
# lists and cache; nothing under /etc/apt is changed and no root is needed.
# A package is checked twice: every file's SHA-256 against the archive's
# signed Sources index, then by dpkg-source against the .dsc.
#
#   debian_source_setup ROOT UPDATE   the configuration; the index is fetched when there is
#                                     none yet or UPDATE is 1 (exports APT_CONFIG)
#   debian_source_version PACKAGE     prints the newest version the index has
#   debian_source_fetch PACKAGE VERSION DIR
#                                     fetches, checks and unpacks into DIR/src
#   debian_source_fetch_orig PACKAGE VERSION DIR
#                                     the same for the upstream tarball alone
#   debian_source_keep PACKAGE VERSION DIR PREFIX
#                                     keeps the source a build used with its install, for the
#                                     package's source offer: the files fetched into DIR in
#                                     PREFIX/share/source, and their package, version and
#                                     SHA-256 in PREFIX/share/licenses/source.txt
# Each function logs through `log`, which the caller defines.

debian_source_setup() {
  local root=$1 update=$2
  local apt_dir=$root/build/debian-source/apt
  mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" \
    "$apt_dir/preferences.d"

  local sources=$apt_dir/sources.list.d/debian-src.sources list=$apt_dir/sources.list.d/debian-src.list file
  : >"$sources.new"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$file" >>"$sources.new"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" && /debian/ { $1 = "deb-src"; print }' "$file" >>"$list.new"
  done
  mv "$sources.new" "$sources"
  if [ -f "$list.new" ]; then
    mv "$list.new" "$list"
  fi
  if ! grep -qs . "$sources" "$list"; then
    log "no Debian archive in /etc/apt/sources.list or /etc/apt/sources.list.d/*.sources"
    return 1
  fi

  cat >"$apt_dir/apt.conf" <<EOF
Dir::State "$apt_dir/state";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$apt_dir/cache";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::Etc::PreferencesParts "$apt_dir/preferences.d";
Dir::Etc::Preferences "/dev/null";
APT::Sandbox::User "$(id -un)";
Acquire::Languages "none";
Acquire::IndexTargets::deb::Packages::DefaultEnabled "false";
Acquire::IndexTargets::deb::Translations::DefaultEnabled "false";
EOF
  export APT_CONFIG=$apt_dir/apt.conf

  # Two builds may start together (CMake runs each from its configure step):
  # one fetches the index, the other waits for it.
  (
    flock 9
    if [ "$update" = 1 ] || ! ls "$apt_dir/state/lists/"*Sources* >/dev/null 2>&1; then
      log "fetching the source index of the Debian archives"
      apt-get -q update >&2
    fi
  ) 9>"$apt_dir/lock"
}

# The install folder under BASE for source VERSION and HASH (of the build's
# options), without the characters a path should not hold; on stdout.
debian_source_prefix() {
  local key=$2-$3
  echo "$1/${key//[:~]/_}"
}

debian_source_version() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1 || true
}

debian_source_fetch() {
  local package=$1 version=$2 fetch=$3
  rm -rf "$fetch"
  mkdir -p "$fetch"
  log "fetching $package $version"
  (cd "$fetch" && apt-get -q source --download-only "$package=$version" >&2) || return 1

  # The files and their SHA-256 as the archive's signed index gives them.
  apt-cache showsrc --only-source "$package" |
    awk -v v="$version" '
      /^Version:/ { take = ($2 == v) }
      /^[A-Za-z0-9-]+:/ { inside = take && /^Checksums-Sha256:/; next }
      inside && NF == 3 { print $1 "  " $3 }' | sort -u >"$fetch/SHA256SUMS"
  if [ ! -s "$fetch/SHA256SUMS" ] || ! grep -q '\.dsc$' "$fetch/SHA256SUMS"; then
    log "no checksums for $package $version in the index"
    return 1
  fi
  if ! (cd "$fetch" && sha256sum --quiet --strict -c SHA256SUMS >&2); then
    log "$package $version does not match the archive's index"
    return 1
  fi
  local dsc
  dsc=$(cd "$fetch" && ls ./*.dsc)
  (cd "$fetch" && dpkg-source --require-strong-checksums -x "$dsc" src >&2)
}

# The upstream tarball of a package alone, for an archive that serves no
# Debian packaging tarball (this machine's mirror answers 404 for plplot's):
# the .dsc and the .orig tarball are checked against the signed index, the
# tarball against the .dsc's own checksum (what dpkg-source does), and it is
# unpacked into DIR/src with none of Debian's patches.
debian_source_fetch_orig() {
  local package=$1 version=$2 fetch=$3 uri name size sum file
  rm -rf "$fetch"
  mkdir -p "$fetch/src"
  log "fetching $package $version (upstream tarball)"
  apt-get -q source --print-uris --download-only "$package=$version" 2>/dev/null | grep "^'" >"$fetch/uris"
  while read -r uri name size sum; do
    case "$name" in
      *.dsc | *.orig.tar.*) ;;
      *) continue ;;
    esac
    uri=${uri//\'/}
    /usr/lib/apt/apt-helper download-file "$uri" "$fetch/$name" "$sum" >&2 || return 1
  done <"$fetch/uris"
  apt-cache showsrc --only-source "$package" |
    awk -v v="$version" '
      /^Version:/ { take = ($2 == v) }
      /^[A-Za-z0-9-]+:/ { inside = take && /^Checksums-Sha256:/; next }
      inside && NF == 3 && ($3 ~ /\.dsc$/ || $3 ~ /\.orig\.tar\./) { print $1 "  " $3 }' | sort -u >"$fetch/SHA256SUMS"
  if [ "$(wc -l <"$fetch/SHA256SUMS")" -ne 2 ]; then
    log "no checksums of the .dsc and the upstream tarball of $package $version in the index"
    return 1
  fi
  if ! (cd "$fetch" && sha256sum --quiet --strict -c SHA256SUMS >&2); then
    log "$package $version does not match the archive's index"
    return 1
  fi
  file=$(cd "$fetch" && ls ./*.orig.tar.*)
  file=${file#./}
  if ! awk -v f="$file" '/^Checksums-Sha256:/ { inside = 1; next } /^[A-Za-z0-9-]+:/ { inside = 0 }
         inside && $3 == f { print $1 "  " $3 }' "$fetch"/*.dsc | (cd "$fetch" && sha256sum --quiet --strict -c - >&2); then
    log "$file does not match $package's .dsc"
    return 1
  fi
  tar -xf "$fetch/$file" -C "$fetch/src" --strip-components=1
}

debian_source_keep() {
  local package=$1 version=$2 fetch=$3 prefix=$4 name
  mkdir -p "$prefix/share/source" "$prefix/share/licenses"
  while read -r _ name; do
    cp "$fetch/$name" "$prefix/share/source/"
  done <"$fetch/SHA256SUMS"
  {
    echo "Debian source package: $package"
    echo "Version: $version"
    echo "Files (SHA-256):"
    sed 's/^/  /' "$fetch/SHA256SUMS"
  } >"$prefix/share/licenses/source.txt"
}
