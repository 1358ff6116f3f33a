// HTTPS servers on 127.0.0.1 whose leaves differ in where their revocation list lies, for the
// Windows tests (made on the host, since the lists must name ports known only once it listens):
//   node revocation-world.mjs
// prints one JSON line {"ca": CA file, "servers": {name: port}, "crl": port} and ends (removing its
// files) when its standard input ends. Every leaf is for localhost and 127.0.0.1, signed by the CA:
//   closed     its list lies on a loopback port nothing listens on
//   none       names no list
//   listed     its list is served and does not name it
//   revoked    its list is served and names it as revoked
// GET /asked on the "crl" port answers how many times the list was fetched.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-revocation-'));
const file = (name) => path.join(dir, name);
const openssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));

// The list's path, the CA's name and the serial numbers differ on every run: Wine keeps lists and
// revocation statuses across processes, and one cached by an earlier run is not this one's.
const run = path.basename(dir);
const crlPath = `/${run}.crl`;
let asked = 0;
const crlServer = http.createServer((request, response) => {
  if (request.url === '/asked') return response.writeHead(200, { Connection: 'close' }).end(String(asked));
  if (request.url !== crlPath) return response.writeHead(404).end();
  asked += 1;
  response.writeHead(200, { 'Content-Type': 'application/pkix-crl', Connection: 'close' });
  response.end(fs.readFileSync(file('ca.crl')));
});
const closedServer = net.createServer();
const closedPort = await listen(closedServer);
await new Promise((resolve) => closedServer.close(resolve));
const crlPort = await listen(crlServer);

const lists = {
  closed: `http://127.0.0.1:${closedPort}/ca.crl`,
  none: null,
  listed: `http://127.0.0.1:${crlPort}${crlPath}`,
  revoked: `http://127.0.0.1:${crlPort}${crlPath}`,
};

openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '3650', '-subj', `/CN=${run}`,
  '-keyout', 'ca.key', '-out', 'ca.pem', '-addext', 'basicConstraints=critical,CA:TRUE',
  '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
openssl('req', '-new', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=leaf', '-keyout', 'leaf.key', '-out', 'leaf.csr');
fs.writeFileSync(file('index.txt'), '');
fs.writeFileSync(file('crlnumber'), '01\n');
fs.writeFileSync(file('ca.cnf'), `[ca]\ndefault_ca = lists\n[lists]\ndatabase = ${file('index.txt')}\n` +
  `crlnumber = ${file('crlnumber')}\ndefault_md = sha256\ndefault_crl_days = 3650\n`);
for (const [name, list] of Object.entries(lists)) {
  const ext = ['subjectAltName=DNS:localhost,IP:127.0.0.1', 'basicConstraints=CA:FALSE',
    'keyUsage=digitalSignature,keyEncipherment', 'extendedKeyUsage=serverAuth'];
  if (list) ext.push(`crlDistributionPoints=URI:${list}`);
  fs.writeFileSync(file(`${name}.ext`), `${ext.join('\n')}\n`);
  openssl('x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-set_serial', `0x${crypto.randomBytes(8).toString('hex')}`,
    '-days', '3650', '-sha256', '-extfile', `${name}.ext`, '-out', `${name}.pem`);
}
openssl('ca', '-config', 'ca.cnf', '-keyfile', 'ca.key', '-cert', 'ca.pem', '-revoke', 'revoked.pem');
openssl('ca', '-config', 'ca.cnf', '-keyfile', 'ca.key', '-cert', 'ca.pem', '-gencrl', '-out', 'ca.crl.pem');
openssl('crl', '-in', 'ca.crl.pem', '-outform', 'DER', '-out', 'ca.crl');

const servers = {};
for (const name of Object.keys(lists)) {
  const server = https.createServer({ cert: fs.readFileSync(file(`${name}.pem`)), key: fs.readFileSync(file('leaf.key')) },
    (request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/plain', Connection: 'close' });
      response.end('ok');
    });
  servers[name] = await listen(server);
}
process.stdout.write(`${JSON.stringify({ ca: file('ca.pem'), servers, crl: crlPort })}\n`);

const end = () => {
  fs.rmSync(dir, { recursive: true, force: true });
  process.exit(0);
};
process.stdin.on('end', end);
process.stdin.on('error', end);
process.stdin.resume();
