// Parses each input of a JSON array with the platform's own URL parser and
// prints the parts the controller URL policy compares against.
'use strict';
const fs = require('fs');
const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = inputs.map((input) => {
  try {
    const u = new URL(input);
    return {
      ok: true,
      href: u.href,
      protocol: u.protocol,
      username: u.username,
      password: u.password,
      host: u.host,
      hostname: u.hostname,
      port: u.port,
    };
  } catch (e) {
    return { ok: false };
  }
});
process.stdout.write(JSON.stringify(out));
