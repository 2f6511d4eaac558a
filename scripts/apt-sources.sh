# apt's sources as apt reads them, for the scripts that need the Debian
# archive this machine uses (sourced, not run):
#
#   apt_source_entries          every enabled entry, one a line (below)
#   apt_entry_for SUITE         the first enabled deb entry that has SUITE
#   apt_debian_archive [SUITE]  the archive of the Debian entry, as a URI
#                               that debootstrap takes (mirror lists read)
#   apt_add_suite NEW FROM NAME COMPONENTS...
#                               adds an entry for NEW, copied from FROM's,
#                               in the style FROM's was written in, unless
#                               an entry for NEW is there already
#
# Both formats are read: one-line (sources.list, *.list: "deb [options] uri
# suite component...") and deb822 (*.sources: stanzas of fields, "Enabled:
# no" turning one off). The files are the ones apt-config names, so
# APT_CONFIG and Dir::Etc are honoured.

# sources.list, then the *.list and *.sources files of sources.list.d in
# apt's order.
apt_source_files() {
  local list=/etc/apt/sources.list parts=/etc/apt/sources.list.d/ file
  if command -v apt-config >/dev/null; then
    eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  fi
  [[ -f $list ]] && echo "$list"
  for file in "${parts%/}"/*; do
    [[ -f $file && ${file##*/} =~ ^[A-Za-z0-9_.-]+\.(list|sources)$ ]] && echo "$file"
  done
  return 0
}

apt_parts_dir() {
  local parts=/etc/apt/sources.list.d/
  if command -v apt-config >/dev/null; then
    eval "$(apt-config shell parts Dir::Etc::sourceparts/d)"
  fi
  echo "${parts%/}"
}

# One line per enabled entry, its fields separated by tabs:
#   file  line  style  types  URIs  suites  components  options
# style is one-line or deb822; a field of several values separates them by
# spaces; options are the one-line entry's [...] without the brackets (a
# deb822 entry's other fields stay in its file, from the line given on).
apt_source_entries() {
  local files
  mapfile -t files < <(apt_source_files)
  [[ ${#files[@]} -gt 0 ]] || return 0
  awk '
    function emit(file, line, style, types, uris, suites, components, options) {
      printf "%s\t%d\t%s\t%s\t%s\t%s\t%s\t%s\n", file, line, style, types, uris, suites,
        components, options
    }
    function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); gsub(/[ \t]+/, " ", s); return s }
    function end_stanza() {
      if (start && tolower(trim(field["enabled"])) != "no" && field["types"] != "")
        emit(stanza_file, start, "deb822", trim(field["types"]), trim(field["uris"]), trim(field["suites"]),
          trim(field["components"]), "")
      start = 0; key = ""; split("", field)
    }
    FNR == 1 { end_stanza(); deb822 = FILENAME ~ /\.sources$/ }
    # One-line: a # anywhere starts a comment.
    !deb822 {
      line = $0
      sub(/#.*/, "", line)
      n = split(line, w, " ")
      if (n < 3 || (w[1] != "deb" && w[1] != "deb-src")) next
      i = 2; options = ""
      if (w[2] ~ /^\[/) {
        options = w[2]
        while (options !~ /\]$/ && i < n) options = options " " w[++i]
        i++
        sub(/^\[/, "", options); sub(/\]$/, "", options)
      }
      components = ""
      for (j = i + 2; j <= n; j++) components = components (j > i + 2 ? " " : "") w[j]
      if (i + 1 <= n) emit(FILENAME, FNR, "one-line", w[1], w[i], w[i + 1], components, trim(options))
      next
    }
    # deb822: a blank line ends a stanza, # starts a comment line, a line
    # that starts with a blank continues the field before it.
    /^[ \t]*$/ { end_stanza(); next }
    /^#/ { next }
    /^[ \t]/ { if (key != "") field[key] = field[key] " " $0; next }
    {
      if (!start) { start = FNR; stanza_file = FILENAME }
      colon = index($0, ":")
      key = tolower(substr($0, 1, colon - 1))
      field[key] = substr($0, colon + 1)
    }
    END { end_stanza() }
  ' "${files[@]}"
}

# The first enabled entry of type deb that lists the suite $1.
apt_entry_for() {
  apt_source_entries | awk -F '\t' -v suite="$1" '
    index(" " $4 " ", " deb ") && index(" " $6 " ", " " suite " ") { print; found = 1; exit }
    END { exit !found }'
}

# The URI $1 as a plain archive: a mirror list (mirror+file:, mirror:,
# mirror+http:, mirror+https:) stands for the first mirror it lists.
apt_resolve_uri() {
  local uri=$1 list fetched="" mirror
  case $uri in
  mirror+file:*)
    list=${uri#mirror+file:}
    list=${list#//}
    list=${list#localhost}
    ;;
  mirror:* | mirror+http:* | mirror+https:*)
    list=${uri#mirror+}
    list=${list/#mirror:/http:}
    fetched=$(mktemp) || return 1
    if ! /usr/lib/apt/apt-helper download-file "$list" "$fetched" >/dev/null 2>&1; then
      rm -f "$fetched"
      echo "apt-sources: could not fetch the mirror list $list" >&2
      return 1
    fi
    ;;
  mirror+*)
    echo "apt-sources: $uri: only mirror lists by file, http and https are read" >&2
    return 1
    ;;
  *)
    echo "$uri"
    return 0
    ;;
  esac
  local file=${fetched:-$list} decompress=(cat)
  case $list in
  *.gz) decompress=(gzip -dc) ;;
  *.xz) decompress=(xz -dc) ;;
  *.bz2) decompress=(bzip2 -dc) ;;
  *.lz4) decompress=(lz4 -dc) ;;
  *.zst) decompress=(zstd -dc) ;;
  esac
  # The first line that is neither empty nor a comment; what follows the
  # URI there (after a tab) is about the mirror, not part of it.
  mirror=$("${decompress[@]}" <"$file" 2>/dev/null | awk '!/^[ \t]*(#|$)/ { print $1; exit }')
  [[ -z $fetched ]] || rm -f "$fetched"
  if [[ -z $mirror ]]; then
    echo "apt-sources: no mirror listed in $list (from $uri)" >&2
    return 1
  fi
  echo "$mirror"
}

# The archive of this machine's Debian entry: the first URI of the first
# deb entry for the suite $1 (by default the release this machine runs),
# resolved. One archive serves every suite, so it is the URI for other
# releases too.
apt_debian_archive() {
  local suite=${1:-} entry uris
  if [[ -z $suite ]]; then
    suite=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
    suite=${suite:-bookworm}
  fi
  if ! entry=$(apt_entry_for "$suite"); then
    echo "apt-sources: no enabled deb entry for $suite in apt's sources ($(apt_source_files | xargs))" >&2
    return 1
  fi
  IFS=$'\t' read -r _ _ _ _ uris _ <<<"$entry"
  apt_resolve_uri "${uris%% *}"
}

# Adds an entry for the suite $1 to apt's sources, copied from the first
# deb entry of the suite $2 (URIs, options and every other field), with the
# components $4...; as sources.list.d/$3.list when that entry is one-line,
# $3.sources when it is deb822. Nothing is added when an enabled entry lists
# $1 already. Prints what it did.
apt_add_suite() {
  local suite=$1 from=$2 name=$3 entry file line style uris options dest parts
  shift 3
  if entry=$(apt_entry_for "$suite"); then
    echo "apt-sources: $suite is in apt's sources already (${entry%%$'\t'*})"
    return 0
  fi
  if ! entry=$(apt_entry_for "$from"); then
    echo "apt-sources: no enabled deb entry for $from in apt's sources to take $suite from" \
      "($(apt_source_files | xargs))" >&2
    return 1
  fi
  IFS=$'\t' read -r file line style _ uris _ _ options <<<"$entry"
  parts=$(apt_parts_dir)
  if [[ $style == one-line ]]; then dest=$parts/$name.list; else dest=$parts/$name.sources; fi
  if [[ -e $dest ]]; then
    echo "apt-sources: $dest is there but has no enabled entry for $suite: enable or remove it" >&2
    return 1
  fi
  mkdir -p "$parts"
  if [[ $style == one-line ]]; then
    echo "deb ${options:+[$options] }$uris $suite $*" >"$dest"
  else
    # The stanza from its first field to the blank line after it, without
    # comments, with these types, suite and components, and enabled.
    awk -v start="$line" -v suite="$suite" -v components="$*" '
      FNR < start { next }
      /^[ \t]*$/ { exit }
      /^#/ { next }
      /^[ \t]/ { if (!skip) print; next }
      {
        key = tolower(substr($0, 1, index($0, ":") - 1)); skip = 1
        if (key == "types") print "Types: deb"
        else if (key == "suites") print "Suites: " suite
        else if (key == "components") print "Components: " components
        else if (key != "enabled") { print; skip = 0 }
      }' "$file" >"$dest"
  fi
  echo "apt-sources: added $suite to apt's sources ($dest, from $file)"
}
