#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Publishes the container image of the release in dist/ to a registry:
#
#   bash packaging/publish-image.sh HOST[:PORT]/PATH
#
# It copies the release's image index, with every platform, to IMAGE:VERSION and IMAGE:latest,
# leaving every digest as it is, so that the registry serves the very index whose digest the
# release signed (dist/prefixdb-version-VERSION-oci.digest, named by SHA256SUMS). The registry's
# credentials are skopeo's own (skopeo login HOST).
#
# Where the release is signed, PREFIXDB_SIGNING_KEY and PREFIXDB_SIGNING_PASSPHRASE_FILE must name
# its key, as for the release: each tag is then signed with it, in the containers/image lookaside
# layout, under dist/sigstore/, which the maintainers serve at PREFIXDB_DOWNLOAD_URL/sigstore. The
# key lives only in a GnuPG home of this run's own, removed when it ends.
#
# It verifies TLS. PREFIXDB_IMAGE_TLS_VERIFY=false lets it push over plain HTTP, to a registry on
# this machine alone (localhost or 127.x.x.x). It reaches no address but the registry's: the
# registry configuration it reads is its own, and empty.
#
# Bad input stops it before it pushes anything: an IMAGE with a tag, a digest, upper-case letters
# or no host; no image in dist/, or one of another version than CMakeLists.txt, or one that does
# not match SHA256SUMS; a signed release and no key, or a key that is not the release's.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

usage="usage: bash packaging/publish-image.sh HOST[:PORT]/PATH, such as registry.example.org/$name"
(($# == 1)) || fail "$usage"
image=$1
host=${image%%/*}
path=${image#*/}
[[ $image != *[A-Z]* ]] || fail "$image has upper-case letters: an image's name is lower case"
[[ $image != *@* ]] ||
    fail "$image names a digest: give the image alone, its tags are the version and latest"
[[ $image == */* && ($host == *.* || $host == *:* || $host == localhost) ]] ||
    fail "$image names no registry host; $usage"
[[ $path != *:* ]] ||
    fail "$image has a tag: give the image alone, its tags are the version and latest"
[[ $host =~ ^[a-z0-9]([a-z0-9.-]*[a-z0-9])?(:[0-9]+)?$ ]] || fail "$image: $host is no registry host"
[[ $path =~ ^[a-z0-9]+(([._]|__|-+)[a-z0-9]+)*(/[a-z0-9]+(([._]|__|-+)[a-z0-9]+)*)*$ ]] ||
    fail "$image: $path is no repository path (lower-case letters and digits, with . _ - between)"

tls_verify=true
case ${PREFIXDB_IMAGE_TLS_VERIFY:-true} in
true) ;;
false)
    [[ ${host%:*} == localhost || ${host%:*} =~ ^127\.[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
        fail "PREFIXDB_IMAGE_TLS_VERIFY=false is for a registry on this machine alone, not $host"
    tls_verify=false
    ;;
*) fail "PREFIXDB_IMAGE_TLS_VERIFY is true or false, not $PREFIXDB_IMAGE_TLS_VERIFY" ;;
esac

# The release's image, of the version of CMakeLists.txt, as SHA256SUMS names it.
archive=$name-$version-oci.tar
digest_file=$name-$version-oci.digest
if [[ ! -f dist/$archive ]]; then
    found=$(find dist -maxdepth 1 -name "$name-*-oci.tar" -printf '%f ' 2>/dev/null) || true
    [[ -z $found ]] ||
        fail "dist/ holds ${found% }, not the image of version $version (CMakeLists.txt): release this version first"
    fail "dist/ holds no container image ($archive): make the release first (bash packaging/release.sh)"
fi
for file in "$archive" "$digest_file"; do
    grep -q "^[0-9a-f]\{64\}  $file\$" dist/SHA256SUMS 2>/dev/null ||
        fail "dist/SHA256SUMS does not name $file"
done
(cd dist && grep -e " $archive\$" -e " $digest_file\$" SHA256SUMS | sha256sum -c --strict --quiet) ||
    fail "dist/$archive or dist/$digest_file does not match dist/SHA256SUMS"
digest=$(cat "dist/$digest_file")
[[ $digest =~ ^sha256:[0-9a-f]{64}$ ]] || fail "dist/$digest_file holds no digest: $digest"

# A signed release is published signed, by the key that signed it; an unsigned one unsigned.
release_key=
if [[ -f dist/SHA256SUMS.asc ]]; then
    release_key=$(gpgv --status-fd 1 --keyring "./dist/$name.gpg" dist/SHA256SUMS.asc \
        dist/SHA256SUMS 2>/dev/null | awk '$2 == "VALIDSIG" { print $NF }') || true
    [[ -n $release_key ]] || fail "dist/SHA256SUMS.asc is no good signature by dist/$name.gpg"
    [[ -n ${PREFIXDB_SIGNING_KEY:-} ]] ||
        fail "the release is signed (dist/SHA256SUMS.asc), and PREFIXDB_SIGNING_KEY names no key to sign its image with"
elif [[ -n ${PREFIXDB_SIGNING_KEY:-} ]]; then
    fail "the release in dist/ is unsigned: its image is signed only by the key that signed it"
fi

require_packages skopeo gnupg
work=$(mktemp -d /tmp/prefixdb-publish-XXXXXX)
cleanup() {
    remove_gnupg_home
    rm -rf "$work"
}
trap cleanup EXIT
if [[ -n $release_key ]]; then
    import_signing_key
    [[ $fingerprint == "$release_key" ]] ||
        fail "the key PREFIXDB_SIGNING_KEY names, $fingerprint, is not the release's, $release_key"
fi

# skopeo's configuration, all of it this run's own: no mirror or other registry from the machine's
# registries.conf, and a policy that reads the archive, which SHA256SUMS vouched for above.
: >"$work/registries.conf"
echo '{"default": [{"type": "reject"}], "transports": {"oci-archive": {"": [{"type": "insecureAcceptAnything"}]}}}' \
    >"$work/policy.json"
publish() {
    local tag=$1
    CONTAINERS_REGISTRIES_CONF=$work/registries.conf \
        skopeo --registries.d "$work" --policy "$work/policy.json" --tmpdir "$work" \
        copy --quiet --all --preserve-digests --dest-tls-verify="$tls_verify" \
        --digestfile "$work/pushed" "oci-archive:dist/$archive:$version" "docker://$image:$tag"
    [[ $(cat "$work/pushed") == "$digest" ]] ||
        fail "$image:$tag has the digest $(cat "$work/pushed"), not the release's $digest"
}

# The signatures: for each tag, of the index and of each platform's manifest. A client that pulls
# the image of its own platform checks the signatures of that platform's manifest, and one that
# copies every platform those of the index. They are laid out as containers/image reads them from a lookaside address,
# REPOSITORY@sha256=DIGEST/signature-N, N being 1 for the version's tag and 2 for latest; skopeo
# copy --sign-by would give each tag's signatures the number 1, and the second tag's would replace
# the first's.
sign() {
    local manifests=() manifest number=0 tag folder
    tar -xf "dist/$archive" -C "$work" blobs
    manifests=("${digest#sha256:}")
    while IFS= read -r manifest; do
        manifests+=("$manifest")
    done < <(python3 -c 'import json, sys
for m in json.load(open(sys.argv[1]))["manifests"]:
    print(m["digest"].removeprefix("sha256:"))' "$work/blobs/sha256/${digest#sha256:}")
    for tag in "$version" latest; do
        number=$((number + 1))
        for manifest in "${manifests[@]}"; do
            folder=dist/sigstore/$path@sha256=$manifest
            mkdir -p "$folder"
            GNUPGHOME=$gnupg_home skopeo standalone-sign --output "$folder/signature-$number" \
                "$work/blobs/sha256/$manifest" "$image:$tag" "$fingerprint" 2>"$work/messages" ||
                { cat "$work/messages" >&2; fail "skopeo could not sign $image:$tag"; }
        done
    done
    echo "${#manifests[@]}"
}

publish "$version"
publish latest
signed=
[[ -z $release_key ]] || signed=$(sign)

echo "pushed $image:$version and $image:latest"
echo "index digest $digest, as dist/$digest_file names it"
if [[ -n $signed ]]; then
    echo "both tags signed by $fingerprint, the index and the $((signed - 1)) platforms' manifests;" \
        "the signatures are in dist/sigstore/, to be served at" \
        "${PREFIXDB_DOWNLOAD_URL:-PREFIXDB_DOWNLOAD_URL}/sigstore"
else
    echo "unsigned: the release in dist/ is unsigned"
fi
