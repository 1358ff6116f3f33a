// An HTTPS server on 127.0.0.1 for the Windows tests (which have no TLS server of their own):
//   node tls-server.mjs CERT KEY
// answers "ok" to every request, prints its port as one line, and ends when its standard input ends.
import fs from 'node:fs';
import https from 'node:https';

const [cert, key] = process.argv.slice(2);
const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, (request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/plain', Connection: 'close' });
  response.end('ok');
});
server.listen(0, '127.0.0.1', () => process.stdout.write(`${server.address().port}\n`));
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
