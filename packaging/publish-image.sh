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
# The registry's credentials are skopeo's (skopeo login HOST) and cosign's (cosign login HOST).
#
# A signed release is published signed, and no tag is pushed before its signatures exist:
#  1. Signatures in the containers/image lookaside layout, with the release's gpg key
#     (PREFIXDB_SIGNING_KEY, PREFIXDB_SIGNING_PASSPHRASE_FILE), of the index and of every
#     platform's manifest, for each tag, made from the archive (the registry serves the same
#     bytes, as the digests are preserved) into dist/sigstore/HOST[:PORT]/, where a signature
#     that verifies is kept from an earlier run. They must be served at
#     PREFIXDB_DOWNLOAD_URL/sigstore/HOST[:PORT] before any tag moves: where that address does not
#     serve them yet, the script stops there, having pushed nothing, and says what to serve; the
#     maintainer adds them to what is served there (keeping every earlier release's) and runs it
#     again.
#  2. The index and its manifests pushed by digest, no tag; the registry must serve them byte for
#     byte as the archive holds them.
#  3. Sigstore signatures in the registry, with the release's sigstore key (PREFIXDB_SIGSTORE_KEY,
#     PREFIXDB_SIGSTORE_PASSPHRASE_FILE; cosign is PREFIXDB_COSIGN or cosign on PATH), whose
#     public half is dist/prefixdb-version.pub: of the index and of every manifest; and
#     attestations signed with it: the release's SLSA provenance of the index, and each
#     platform's CycloneDX bill of materials of its manifest. Each is checked with the public key
#     by cosign, and a run again keeps what verifies already.
#  4. The tags: IMAGE:VERSION, then IMAGE:latest where it moves. A failure here leaves latest as it
#     was, and the script says which tags were pushed, all of them signed.
# There is no transparency log here: the sigstore signatures are checked by key alone.
#
# It verifies TLS. PREFIXDB_IMAGE_TLS_VERIFY=false lets it push over plain HTTP, to a registry on
# this machine alone (localhost or 127.x.x.x). It reaches no address but the registry's and the
# signatures' address: skopeo's registry configuration is its own, and empty.
# PREFIXDB_RELEASE_VERSION names the version of a release made with it, as for
# packaging/release.sh.
#
# Bad input stops it before it pushes anything: an IMAGE with a tag, a digest, upper-case letters
# or no host; no image in dist/, or one of another version than CMakeLists.txt, or one that does
# not match SHA256SUMS; a signed release without either key, or with a key that is not the
# release's, or without PREFIXDB_DOWNLOAD_URL.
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

# A signed release is published signed, by the keys that signed it; an unsigned one unsigned.
release_key=
if [[ -f dist/SHA256SUMS.asc ]]; then
    release_key=$(gpgv --status-fd 1 --keyring "./dist/$name.gpg" dist/SHA256SUMS.asc \
        dist/SHA256SUMS 2>/dev/null | awk '$2 == "VALIDSIG" { print $NF }') || true
    [[ -n $release_key ]] || fail "dist/SHA256SUMS.asc is no good signature by dist/$name.gpg"
    [[ -n ${PREFIXDB_SIGNING_KEY:-} ]] ||
        fail "the release is signed (dist/SHA256SUMS.asc), and PREFIXDB_SIGNING_KEY names no key to sign its image with"
    [[ -n ${PREFIXDB_SIGSTORE_KEY:-} ]] ||
        fail "the release is signed (dist/SHA256SUMS.asc), and PREFIXDB_SIGSTORE_KEY names no sigstore key to sign its image with"
    provenance=$name-$version.intoto.jsonl
    grep -q "^[0-9a-f]\{64\}  $name.pub\$" dist/SHA256SUMS ||
        fail "dist/SHA256SUMS does not name $name.pub, the sigstore key's public half"
    (cd dist && grep " $name.pub\$" SHA256SUMS | sha256sum -c --strict --quiet) ||
        fail "dist/$name.pub does not match dist/SHA256SUMS"
    [[ -f dist/$provenance ]] || fail "dist/ holds no provenance ($provenance)"
    signatures_url=${PREFIXDB_DOWNLOAD_URL:-}
    [[ -n $signatures_url ]] ||
        fail "PREFIXDB_DOWNLOAD_URL names no address: the image's gpg signatures are served at PREFIXDB_DOWNLOAD_URL/sigstore"
    signatures_url=${signatures_url%/}/sigstore/$host
elif [[ -n ${PREFIXDB_SIGNING_KEY:-} || -n ${PREFIXDB_SIGSTORE_KEY:-} ]]; then
    fail "the release in dist/ is unsigned: its image is signed only by the keys that signed it"
fi

require_packages skopeo gnupg curl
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
    check_sigstore_key
    sigstore_cosign public-key --key "$PREFIXDB_SIGSTORE_KEY" --outfile "$work/sigstore.pub" 2>/dev/null
    cmp -s "$work/sigstore.pub" "dist/$name.pub" ||
        fail "the key PREFIXDB_SIGSTORE_KEY names is not the release's, whose public half is dist/$name.pub"
    "$cosign" verify-blob-attestation --key "dist/$name.pub" --insecure-ignore-tlog \
        --type slsaprovenance1 --signature "dist/$provenance" dist/SHA256SUMS >/dev/null 2>&1 ||
        fail "dist/$provenance is no provenance of this release signed with the key of dist/$name.pub"
fi

# The index and its manifests, from the archive that SHA256SUMS vouched for, each checked against
# its digest before it is used.
mkdir "$work/manifests"
python3 packaging/image_manifests.py "dist/$archive" "$digest" "$work/manifests" >"$work/listed" ||
    fail "dist/$archive does not hold the index $digest as it should"
mapfile -t listed <"$work/listed"
manifests=("$digest" "${listed[@]%% *}")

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
# push REFERENCE: the archive's index, every platform, its digests as they are, to REFERENCE.
push() {
    in_skopeo copy --quiet --all --preserve-digests --dest-tls-verify="$tls_verify" \
        --digestfile "$work/pushed" "oci-archive:dist/$archive:$version" "docker://$1" 2>"$work/said" || {
        cat "$work/said" >&2
        return 1
    }
    [[ $(cat "$work/pushed") == "$digest" ]] || {
        echo "$1 has the digest $(cat "$work/pushed"), not the release's $digest" >&2
        return 1
    }
}
# served REFERENCE FILE: the raw manifest or index that the registry serves for REFERENCE, into
# FILE; skopeo's message and a failure where it serves none.
served() {
    in_skopeo inspect --raw --tls-verify="$tls_verify" "docker://$1" >"$2" 2>"$work/said"
}

# Where latest goes: to this release where it names nothing yet, this very index, or an image
# whose version (the annotation of the index or manifest that it names) is older. A registry says
# that it has no such tag, or no such repository, by its error codes MANIFEST_UNKNOWN and
# NAME_UNKNOWN; any other failure (credentials, a proxy, the network) stops the script.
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
elif grep -qi -e 'manifest unknown' -e 'name unknown' "$work/said"; then
    tags+=(latest)
    latest_said="new, at $version"
else
    cat "$work/said" >&2
    fail "cannot tell which image $image:latest names: nothing is pushed"
fi

# 1. The gpg signatures, laid out as containers/image reads them from a lookaside address, one
# folder a registry so that two registries that hold the same path keep their own:
# HOST[:PORT]/REPOSITORY@sha256=DIGEST/signature-N, N being 1 for the version's tag and 2 for
# latest. A client that pulls the image of its own platform checks the signatures of that
# platform's manifest, and one that copies every platform those of the index. skopeo copy
# --sign-by would give each tag's signatures the number 1, and the second tag's would replace the
# first's. They are made and verified in this run's folder, and then added to dist/sigstore.
gpg_verifies() {
    GNUPGHOME=$gnupg_home skopeo standalone-verify "$work/manifests/${1#sha256:}" "$image:$2" \
        "$fingerprint" "$3" >/dev/null 2>"$work/said"
}
sign_with_gpg() {
    local manifest number tag relative kept made
    for tag in "${tags[@]}"; do
        number=1
        [[ $tag != latest ]] || number=2
        for manifest in "${manifests[@]}"; do
            relative=$path@sha256=${manifest#sha256:}/signature-$number
            kept=dist/sigstore/$host/$relative
            made=$work/sigstore/$host/$relative
            mkdir -p "${made%/*}"
            if [[ -f $kept ]] && gpg_verifies "$manifest" "$tag" "$kept"; then
                cp "$kept" "$made"
                continue
            fi
            GNUPGHOME=$gnupg_home skopeo standalone-sign --output "$made" \
                "$work/manifests/${manifest#sha256:}" "$image:$tag" "$fingerprint" 2>"$work/said" ||
                { cat "$work/said" >&2; fail "skopeo could not sign $image:$tag: nothing is pushed"; }
            gpg_verifies "$manifest" "$tag" "$made" || {
                cat "$work/said" >&2
                fail "the signature of $manifest for $image:$tag does not verify: nothing is pushed"
            }
        done
    done
    mkdir -p dist/sigstore
    cp -R "$work/sigstore/." dist/sigstore/
}
# Whether the signatures' address serves every signature just made, byte for byte.
gpg_signatures_served() {
    local file relative
    while IFS= read -r -d '' file; do
        relative=${file#"$work/sigstore/$host/"}
        if ! curl --silent --fail --location --max-time 30 --output "$work/fetched" \
            "$signatures_url/$relative" || ! cmp -s "$work/fetched" "$file"; then
            echo "$signatures_url/$relative"
            return 1
        fi
    done < <(find "$work/sigstore/$host" -type f -print0 | LC_ALL=C sort -z)
}

# 3. The sigstore signatures and attestations, in the registry beside the image.
registry_options=()
[[ $tls_verify == true ]] || registry_options=(--allow-insecure-registry --allow-http-registry)
in_cosign() {
    local command=$1
    shift
    sigstore_cosign "$command" "${registry_options[@]}" "$@" >"$work/cosign" 2>&1 ||
        { cat "$work/cosign" >&2; return 1; }
}
verified() {
    "$cosign" "$1" "${registry_options[@]}" --key "dist/$name.pub" --insecure-ignore-tlog \
        "${@:2}" >/dev/null 2>&1
}
sign_with_sigstore() {
    local manifest platform row bom
    for manifest in "${manifests[@]}"; do
        verified verify "$image@$manifest" ||
            in_cosign sign --yes --tlog-upload=false --key "$PREFIXDB_SIGSTORE_KEY" "$image@$manifest" ||
            fail "cosign could not sign $image@$manifest: no tag is pushed"
    done
    python3 packaging/provenance.py predicate "dist/$provenance" >"$work/provenance.json"
    verified verify-attestation --type slsaprovenance1 "$image@$digest" ||
        in_cosign attest --yes --tlog-upload=false --key "$PREFIXDB_SIGSTORE_KEY" \
            --type slsaprovenance1 --predicate "$work/provenance.json" "$image@$digest" ||
        fail "cosign could not attest the provenance of $image@$digest: no tag is pushed"
    for manifest in "${listed[@]}"; do
        platform=${manifest#* }
        manifest=${manifest%% *}
        row=
        for each in $(platform_names_with static oci); do
            [[ $(platform static "$each" oci) != "$platform" ]] || row=$each
        done
        bom=dist/$name-$version-$row-linux.cdx.json
        [[ -n $row && -f $bom ]] || fail "dist/ holds no bill of materials of the platform $platform"
        verified verify-attestation --type cyclonedx "$image@$manifest" ||
            in_cosign attest --yes --tlog-upload=false --key "$PREFIXDB_SIGSTORE_KEY" \
                --type cyclonedx --predicate "$bom" "$image@$manifest" ||
            fail "cosign could not attest the bill of materials of $image@$manifest: no tag is pushed"
    done
    for manifest in "${manifests[@]}"; do
        verified verify "$image@$manifest" ||
            fail "the sigstore signature of $image@$manifest does not verify: no tag is pushed"
    done
}

if [[ -n $release_key ]]; then
    sign_with_gpg
    unserved=$(gpg_signatures_served) || {
        echo "signed by $fingerprint: ${tags[*]}; the signatures are in dist/sigstore/$host/" >&2
        fail "they are not served yet ($unserved is not one of them): add dist/sigstore/$host/ to what $signatures_url serves, keeping what it serves already, then run this again; nothing is pushed"
    }
fi

# 2. The image by its digest, no tag; the registry must serve what was signed.
push "$image@$digest" || fail "cannot push $image@$digest: no tag is pushed"
for manifest in "${manifests[@]}"; do
    served "$image@$manifest" "$work/served" || {
        cat "$work/said" >&2
        fail "the registry does not serve the manifest $manifest of $image: no tag is pushed"
    }
    cmp -s "$work/served" "$work/manifests/${manifest#sha256:}" ||
        fail "the registry serves another manifest as $manifest: no tag is pushed"
done
[[ -z $release_key ]] || sign_with_sigstore

# 4. The tags.
pushed=()
for tag in "${tags[@]}"; do
    push "$image:$tag" || {
        [[ ${#pushed[@]} == 0 ]] || echo "pushed ${pushed[*]}, ${release_key:+signed, }as the index $digest" >&2
        fail "cannot push $image:$tag, which stays as it was; run this again to push it"
    }
    pushed+=("$image:$tag")
done

echo "pushed ${pushed[*]}; latest $latest_said"
echo "index digest $digest, as dist/$digest_file names it"
if [[ -n $release_key ]]; then
    echo "signed by $fingerprint: ${tags[*]}, each the index and the ${#listed[@]} platforms'" \
        "manifests, served at $signatures_url"
    echo "signed in the registry with the sigstore key of dist/$name.pub: the index and each" \
        "manifest; attested: the provenance of the index, the bill of materials of each manifest"
else
    echo "unsigned: the release in dist/ is unsigned"
fi
