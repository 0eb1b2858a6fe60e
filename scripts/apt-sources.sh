# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# Reads the Debian sources a machine has configured for apt, so a source the
# project adds (bookworm-backports) goes through the same mirror or proxy and
# keyring. Sourced by scripts/install-deps and by its test.

# backports_stanza APT_DIR CODENAME
#   APT_DIR is apt's configuration folder (/etc/apt): sources.list and
#   sources.list.d/*.list (one-line form), sources.list.d/*.sources (deb822).
#   Prints the deb822 stanza for CODENAME-backports, with the URIs and the
#   Signed-By of the first enabled `deb` entry for CODENAME, and returns 0.
#   Returns 2 (printing nothing) when CODENAME-backports is already
#   configured, 1 (with a message on stderr) when no entry for CODENAME is.
backports_stanza() {
  local apt_dir=$1 codename=$2
  local files=()
  [ -f "$apt_dir/sources.list" ] && files+=("$apt_dir/sources.list")
  local f
  for f in "$apt_dir"/sources.list.d/*; do
    case "$f" in
      *.list | *.sources) [ -f "$f" ] && files+=("$f") ;;
    esac
  done
  local status=0
  if [ ${#files[@]} -gt 0 ]; then
    LC_ALL=C awk -v codename="$codename" '
      function finish_stanza(   i, n, t, s, is_deb) {
        if (!in_stanza) return
        in_stanza = 0
        if (tolower(enabled) == "no") return
        is_deb = 0
        n = split(types, t, /[ \t]+/)
        for (i = 1; i <= n; i++) if (t[i] == "deb") is_deb = 1
        if (!is_deb) return
        n = split(suites, s, /[ \t]+/)
        for (i = 1; i <= n; i++) consider(s[i], uris, signed)
      }
      function consider(suite, u, k) {
        if (suite == codename "-backports") have_backports = 1
        if (suite == codename && found_uris == "") { found_uris = u; found_signed = k }
      }
      function trim(x) { sub(/^[ \t]+/, "", x); sub(/[ \t]+$/, "", x); return x }
      FNR == 1 { finish_stanza(); deb822 = (FILENAME ~ /\.sources$/) }
      deb822 {
        line = $0
        if (line ~ /^#/) next
        if (line ~ /^[ \t]*$/) { finish_stanza(); field = ""; next }
        if (line ~ /^[ \t]/) {  # continuation of the field above
          if (field == "signed-by") signed = signed "\n" line
          else if (field == "uris") uris = trim(uris " " trim(line))
          else if (field == "suites") suites = trim(suites " " trim(line))
          else if (field == "types") types = trim(types " " trim(line))
          next
        }
        if (!in_stanza) { in_stanza = 1; types = uris = suites = signed = enabled = "" }
        colon = index(line, ":")
        if (colon == 0) next
        field = tolower(trim(substr(line, 1, colon - 1)))
        value = trim(substr(line, colon + 1))
        if (field == "types") types = value
        else if (field == "uris") uris = value
        else if (field == "suites") suites = value
        else if (field == "signed-by") signed = value
        else if (field == "enabled") enabled = value
        next
      }
      {  # one-line form: deb [options] uri suite component...
        line = $0
        sub(/#.*/, "", line)
        n = split(line, w, /[ \t]+/)
        i = 1
        if (w[i] == "") i++
        if (w[i] != "deb") next
        i++
        opts = ""
        if (substr(w[i], 1, 1) == "[") {
          opts = w[i]
          while (opts !~ /\]$/ && i < n) { i++; opts = opts " " w[i] }
          i++
        }
        uri = w[i]; suite = w[i + 1]
        if (uri == "" || suite == "") next
        key = ""
        gsub(/[\[\]]/, " ", opts)
        m = split(opts, o, /[ \t]+/)
        for (j = 1; j <= m; j++) if (tolower(o[j]) ~ /^signed-by=/) key = substr(o[j], 11)
        consider(suite, uri, key)
      }
      END {
        finish_stanza()
        if (have_backports) exit 2
        if (found_uris == "") exit 1
        print "Types: deb"
        print "URIs: " found_uris
        print "Suites: " codename "-backports"
        print "Components: main"
        # An embedded key starts on the line after the field name.
        if (found_signed ~ /^\n/) print "Signed-By:" found_signed
        else if (found_signed != "") print "Signed-By: " found_signed
      }' "${files[@]}" || status=$?
  else
    status=1
  fi
  if [ "$status" -eq 1 ]; then
    echo "no Debian source for '$codename' is configured in $apt_dir/sources.list or" \
         "$apt_dir/sources.list.d/ (a 'deb' entry or a deb822 stanza with Suites: $codename);" \
         "add the Debian mirror this machine uses, then run again" >&2
  fi
  return "$status"
}
