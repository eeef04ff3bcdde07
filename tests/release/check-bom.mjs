// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
// Checks bills of materials with the CycloneDX reference library, offline: each file given must
// pass its strict validator for CycloneDX 1.6, every licence expression in it must parse as SPDX,
// and every purl as a package URL (the schema takes both as bare strings). Prints, for each file,
// the SHA-256 that it gives its executable, for the caller to compare with the executable.
//
//   node tests/release/check-bom.mjs FILE.cdx.json ...
//
// The libraries come from toolchain/cyclonedx (npm ci --prefix toolchain/cyclonedx).
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'

const require = createRequire(new URL('../../toolchain/cyclonedx/package.json', import.meta.url))
const { Validation } = require('@cyclonedx/cyclonedx-library')
const parseSpdx = require('spdx-expression-parse')
const { PackageURL } = require('packageurl-js')

let failed = false
const fail = (file, message) => {
  console.error(`check-bom: ${file}: ${message}`)
  failed = true
}

for (const file of process.argv.slice(2)) {
  const text = readFileSync(file, 'utf8')
  const bom = JSON.parse(text)
  const validator = new Validation.JsonStrictValidator('1.6')
  const errors = await validator.validate(text)
  if (errors !== null) {
    fail(file, `not valid CycloneDX 1.6: ${JSON.stringify(errors)}`)
    continue
  }
  const top = bom.metadata.component
  const all = [top, ...(bom.components ?? [])]
  for (const component of all) {
    for (const licence of component.licenses ?? []) {
      const expression = licence.expression ?? licence.license?.id
      try {
        parseSpdx(expression)
      } catch (error) {
        fail(file, `${component.name}: no SPDX expression: ${expression}`)
      }
    }
    if (component.purl !== undefined) {
      try {
        PackageURL.fromString(component.purl)
      } catch (error) {
        fail(file, `${component.name}: no package URL: ${component.purl} (${error.message})`)
      }
    }
    if (component !== top && (component.version === undefined || component.supplier === undefined ||
        component.licenses === undefined || component.purl === undefined)) {
      fail(file, `${component.name} lacks its version, supplier, licence or purl`)
    }
  }
  const digest = (top.hashes ?? []).find(hash => hash.alg === 'SHA-256')
  if (digest === undefined) {
    fail(file, 'the executable has no SHA-256')
    continue
  }
  console.log(`${digest.content}  ${file}`)
}
process.exit(failed ? 1 : 0)
