# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""The provenance of a release: an in-toto statement (v1) whose subjects are the release's files
and whose predicate is a SLSA provenance (v1) of the build, the same for two releases of one
commit; and its signed envelope (DSSE), one line of JSON, which cosign verify-blob-attestation
checks with the release's sigstore public key.

    provenance.py statement DIST VERSION COMMIT TIME SOURCE SCRIPT [TOOL=VERSION...] >STATEMENT
    provenance.py pae STATEMENT >SIGNED          the bytes that the envelope's signature signs
    provenance.py envelope STATEMENT SIGNATURE   the envelope, SIGNATURE being cosign's base64
    provenance.py statement-of ENVELOPE          the statement that the envelope carries
    provenance.py predicate ENVELOPE             the predicate of that statement

The subjects are SHA256SUMS and every file that it names, by their SHA-256 digests as it gives
them; the predicate names the commit, the source archive and the release script by their digests,
the toolchains by their versions, and the build's time, which is the commit's.
"""
import base64
import hashlib
import json
import pathlib
import sys
import time

PAYLOAD_TYPE = "application/vnd.in-toto+json"
STATEMENT_TYPE = "https://in-toto.io/Statement/v1"
PREDICATE_TYPE = "https://slsa.dev/provenance/v1"
BUILD_TYPE = "urn:prefixdb-version:packaging-release-sh:v1"
BUILDER = "urn:prefixdb-version:maintainers-release"


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def subjects(dist):
    sums = dist / "SHA256SUMS"
    listed = [{"name": "SHA256SUMS", "digest": {"sha256": sha256(sums)}}]
    for line in sums.read_text().splitlines():
        digest, name = line.split("  ", 1)
        listed.append({"name": name, "digest": {"sha256": digest}})
    return listed


def statement(dist, version, commit, seconds, source, script, tools):
    when = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(seconds)))
    toolchains = dict(tool.split("=", 1) for tool in tools)
    return {
        "_type": STATEMENT_TYPE,
        "subject": subjects(dist),
        "predicateType": PREDICATE_TYPE,
        "predicate": {
            "buildDefinition": {
                "buildType": BUILD_TYPE,
                "externalParameters": {"version": version, "commit": commit},
                "internalParameters": {"SOURCE_DATE_EPOCH": str(seconds)},
                "resolvedDependencies": [
                    {"name": "commit", "digest": {"gitCommit": commit}},
                    {"name": pathlib.Path(source).name, "digest": {"sha256": sha256(source)}},
                    {"name": script, "digest": {"sha256": sha256(script)}},
                ] + [{"name": tool, "annotations": {"version": toolchains[tool]}}
                     for tool in sorted(toolchains)],
            },
            "runDetails": {
                "builder": {"id": BUILDER},
                "metadata": {"startedOn": when, "finishedOn": when},
            },
        },
    }


def pae(body):
    """DSSE's pre-authentication encoding of the payload body."""
    return b"DSSEv1 %d %s %d %s" % (len(PAYLOAD_TYPE), PAYLOAD_TYPE.encode(), len(body), body)


def carried(path):
    envelope = json.loads(pathlib.Path(path).read_text())
    if envelope.get("payloadType") != PAYLOAD_TYPE:
        sys.exit(f"{path} is no envelope of an in-toto statement")
    return base64.b64decode(envelope["payload"], validate=True)


def main(arguments):
    command = arguments[0]
    if command == "statement":
        dist, version, commit, seconds, source, script, *tools = arguments[1:]
        body = statement(pathlib.Path(dist), version, commit, seconds, source, script, tools)
        sys.stdout.write(json.dumps(body, sort_keys=True, separators=(",", ":")))
    elif command == "pae":
        sys.stdout.buffer.write(pae(pathlib.Path(arguments[1]).read_bytes()))
    elif command == "envelope":
        body = pathlib.Path(arguments[1]).read_bytes()
        signature = pathlib.Path(arguments[2]).read_text().strip()
        base64.b64decode(signature, validate=True)
        print(json.dumps({"payloadType": PAYLOAD_TYPE,
                          "payload": base64.b64encode(body).decode(),
                          "signatures": [{"keyid": "", "sig": signature}]},
                         separators=(",", ":")))
    elif command == "statement-of":
        sys.stdout.buffer.write(carried(arguments[1]))
    elif command == "predicate":
        body = json.loads(carried(arguments[1]))
        if body.get("predicateType") != PREDICATE_TYPE:
            sys.exit(f"{arguments[1]} holds no SLSA provenance")
        print(json.dumps(body["predicate"], sort_keys=True, separators=(",", ":")))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
