#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Publishes the container image of the release in dist/ to a registry:
#
#   bash packaging/publish-image.sh HOST[:PORT]/PATH
#
# It copies the release's image index, with every platform, to IMAGE:VERSION, and to IMAGE:latest
# where latest names no image yet, an older version or this very index, leaving every digest as it
# is, so that the registry serves the very index whose digest the release signed
# (dist/prefixdb-version-VERSION-oci.digest, named by SHA256SUMS). latest follows the version in
# the annotations of the index it names; PREFIXDB_IMAGE_LATEST=always moves it to this release
# whatever it names (to take back a broken release), and the default, newer, does as said above.
# The registry's credentials are skopeo's own (skopeo login HOST).
#
# Where the release is signed, PREFIXDB_SIGNING_KEY and PREFIXDB_SIGNING_PASSPHRASE_FILE must name
# its key, as for the release: each tag pushed is then signed with it, in the containers/image
# lookaside layout, under dist/sigstore/HOST[:PORT]/, which the maintainers serve at
# PREFIXDB_DOWNLOAD_URL/sigstore. The index and every manifest are signed as the registry serves
# them, each checked against its digest first, and every signature is verified before the script
# reports the image as published and signed; where any of that fails, it stops with the tags
# pushed and no signature written. The key lives only in a GnuPG home of this run's own, removed
# when it ends.
#
# It verifies TLS. PREFIXDB_IMAGE_TLS_VERIFY=false lets it push over plain HTTP, to a registry on
# this machine alone (localhost or 127.x.x.x). It reaches no address but the registry's: the
# registry configuration it reads is its own, and empty. PREFIXDB_RELEASE_VERSION names the
# version of a release made with it, as for packaging/release.sh.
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
latest_rule=${PREFIXDB_IMAGE_LATEST:-newer}
[[ $latest_rule == newer || $latest_rule == always ]] ||
    fail "PREFIXDB_IMAGE_LATEST is newer or always, not $latest_rule"

# The release's image, of the version of CMakeLists.txt, as SHA256SUMS names it.
version=${PREFIXDB_RELEASE_VERSION:-$version}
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
# registries.conf, and a policy that reads the archive, which SHA256SUMS vouched for above, and the
# registry's manifests, which are checked against their digests.
: >"$work/registries.conf"
echo '{"default": [{"type": "reject"}], "transports": {"oci-archive": {"": [{"type": "insecureAcceptAnything"}]}, "docker": {"": [{"type": "insecureAcceptAnything"}]}}}' \
    >"$work/policy.json"
in_skopeo() {
    CONTAINERS_REGISTRIES_CONF=$work/registries.conf \
        skopeo --registries.d "$work" --policy "$work/policy.json" --tmpdir "$work" "$@"
}
publish() {
    local tag=$1
    in_skopeo copy --quiet --all --preserve-digests --dest-tls-verify="$tls_verify" \
        --digestfile "$work/pushed" "oci-archive:dist/$archive:$version" "docker://$image:$tag"
    [[ $(cat "$work/pushed") == "$digest" ]] ||
        fail "$image:$tag has the digest $(cat "$work/pushed"), not the release's $digest"
}
# served REFERENCE FILE: the raw manifest or index that the registry serves for REFERENCE, into
# FILE; skopeo's message and a failure where it serves none.
served() {
    in_skopeo inspect --raw --tls-verify="$tls_verify" "docker://$1" >"$2" 2>"$work/said"
}

# Where latest goes: to this release where it names nothing yet, this very index, or an image
# whose version (the annotation of the index or manifest that it names) is older.
tags=("$version")
if [[ $latest_rule == always ]]; then
    tags+=(latest)
    latest_said="moved to $version, as PREFIXDB_IMAGE_LATEST=always asks"
elif served "$image:latest" "$work/latest"; then
    latest_digest=sha256:$(sha256sum "$work/latest" | cut -d' ' -f1)
    latest_version=$(python3 -c 'import json, sys
print(json.load(open(sys.argv[1])).get("annotations", {}).get("org.opencontainers.image.version", ""))' \
        "$work/latest") || fail "$image:latest is no manifest or index that can be read"
    if [[ $latest_digest == "$digest" ]]; then
        tags+=(latest)
        latest_said="names this release already"
    elif [[ -z $latest_version ]]; then
        latest_said="stays at $latest_digest, which names no version (PREFIXDB_IMAGE_LATEST=always moves it)"
    elif version_newer "$version" "$latest_version"; then
        tags+=(latest)
        latest_said="moved from $latest_version to $version"
    else
        latest_said="stays at $latest_version ($latest_digest), which is not older than $version"
    fi
elif grep -qi -e 'manifest unknown' -e 'name unknown' -e 'not found' "$work/said"; then
    tags+=(latest)
    latest_said="new, at $version"
else
    cat "$work/said" >&2
    fail "cannot tell which image $image:latest names"
fi

for tag in "${tags[@]}"; do
    publish "$tag"
done

# The signatures: for each tag pushed, of the index and of each platform's manifest, as the
# registry serves them. A client that pulls the image of its own platform checks the signatures of
# that platform's manifest, and one that copies every platform those of the index. They are laid
# out as containers/image reads them from a lookaside address, one folder a registry so that two
# registries that hold the same path keep their own:
# HOST[:PORT]/REPOSITORY@sha256=DIGEST/signature-N, N being 1 for the version's tag and 2 for
# latest. skopeo copy --sign-by would give each tag's signatures the number 1, and the second
# tag's would replace the first's. They are written and verified in this run's folder, and only
# then copied into dist/sigstore.
sign() {
    local manifests=() manifest number tag folder signature
    mkdir "$work/manifests"
    served "$image@$digest" "$work/manifests/${digest#sha256:}" ||
        { cat "$work/said" >&2; fail "the registry does not serve $image@$digest: nothing is signed"; }
    python3 -c 'import json, sys
for m in json.load(open(sys.argv[1]))["manifests"]:
    print(m["digest"])' "$work/manifests/${digest#sha256:}" >"$work/listed" ||
        fail "cannot list the manifests of the index $digest: nothing is signed"
    mapfile -t manifests <"$work/listed"
    ((${#manifests[@]} > 0)) || fail "the index $digest lists no manifest: nothing is signed"
    manifests=("$digest" "${manifests[@]}")
    for manifest in "${manifests[@]:1}"; do
        served "$image@$manifest" "$work/manifests/${manifest#sha256:}" || {
            cat "$work/said" >&2
            fail "the registry does not serve the manifest $manifest of $image: nothing is signed"
        }
    done
    for manifest in "${manifests[@]}"; do
        [[ sha256:$(sha256sum "$work/manifests/${manifest#sha256:}" | cut -d' ' -f1) == "$manifest" ]] ||
            fail "the registry serves another manifest as $manifest: nothing is signed"
    done
    for tag in "${tags[@]}"; do
        number=1
        [[ $tag != latest ]] || number=2
        for manifest in "${manifests[@]}"; do
            folder=$work/sigstore/$host/$path@sha256=${manifest#sha256:}
            signature=$folder/signature-$number
            mkdir -p "$folder"
            GNUPGHOME=$gnupg_home skopeo standalone-sign --output "$signature" \
                "$work/manifests/${manifest#sha256:}" "$image:$tag" "$fingerprint" 2>"$work/said" ||
                { cat "$work/said" >&2; fail "skopeo could not sign $image:$tag: nothing is signed"; }
            GNUPGHOME=$gnupg_home skopeo standalone-verify "$work/manifests/${manifest#sha256:}" \
                "$image:$tag" "$fingerprint" "$signature" >/dev/null 2>"$work/said" || {
                cat "$work/said" >&2
                fail "the signature of $manifest for $image:$tag does not verify: nothing is signed"
            }
        done
    done
    mkdir -p dist/sigstore
    cp -R "$work/sigstore/." dist/sigstore/
    platforms=$((${#manifests[@]} - 1))
    signed=yes
}

signed=
[[ -z $release_key ]] || sign

pushed=("${tags[@]/#/$image:}")
echo "pushed ${pushed[*]}; latest $latest_said"
echo "index digest $digest, as dist/$digest_file names it"
if [[ -n $signed ]]; then
    echo "signed by $fingerprint: ${tags[*]}, each the index and the $platforms platforms' manifests;" \
        "the signatures are in dist/sigstore/$host/, to be served at" \
        "${PREFIXDB_DOWNLOAD_URL:-PREFIXDB_DOWNLOAD_URL}/sigstore/$host"
else
    echo "unsigned: the release in dist/ is unsigned"
fi
