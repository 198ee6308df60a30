// Validates GLB files with the Khronos glTF validator: every file named on the command line, or
// every .glb in a folder named there. Exit status 0 when none has an error or a warning (infos
// and hints are fine), 1 otherwise, 77 when the validator package is not installed.
'use strict';
const fs = require('fs');
const path = require('path');

let validator;
try {
  validator = require('gltf-validator');
} catch (e) {
  console.log('gltf-validator is not installed here (run scripts/deps): skipped');
  process.exit(77);
}

function files(args) {
  const out = [];
  for (const a of args) {
    if (fs.statSync(a).isDirectory()) {
      for (const name of fs.readdirSync(a).sort()) if (name.endsWith('.glb')) out.push(path.join(a, name));
    } else {
      out.push(a);
    }
  }
  return out;
}

async function main() {
  const list = files(process.argv.slice(2));
  if (list.length === 0) {
    console.log('no GLB files to validate');
    return 1;
  }
  let failed = 0;
  for (const file of list) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
      uri: path.basename(file),
      externalResourceFunction: () => Promise.reject(new Error('external resources are not used')),
    });
    const bad = report.issues.messages.filter((m) => m.severity <= 1);
    console.log(`${file}: ${report.issues.numErrors} errors, ${report.issues.numWarnings} warnings, ` +
                `${report.issues.numInfos} infos`);
    for (const m of bad) console.log(`  ${m.severity === 0 ? 'error' : 'warning'} ${m.code} ${m.pointer || ''}: ${m.message}`);
    if (bad.length > 0) failed++;
  }
  return failed > 0 ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.log(String(e && e.stack || e));
  process.exit(1);
});
