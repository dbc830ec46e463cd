// A real SMTP server for tests, on 127.0.0.1 at a port the system picks. Started as
//   node smtp_server.js '<options as JSON>'
// it prints "listening PORT" once it accepts connections, and writes every message it accepts to
// the directory outDir as message-N.json: {mailFrom, rcptTo, secure, servername, user, raw}.
// Options:
//   outDir        where the messages go (required)
//   key, cert     PEM files of the TLS identity (needed for TLS of either kind)
//   implicitTls   TLS from the first byte instead of plain text
//   starttls      offer STARTTLS on a plain connection (default true)
//   authMethods   e.g. ["PLAIN", "LOGIN", "CRAM-MD5"]; empty or missing: no AUTH offered
//   user, password  the one account that may sign in; when set, sign-in is required
//   allowInsecureAuth  offer AUTH before TLS too
//   stallData     take the message and never answer it
// It ends by itself when the process that started it ends.
import {readFileSync, renameSync, writeFileSync} from 'node:fs';
import path from 'node:path';
import {SMTPServer} from 'smtp-server';

const options = JSON.parse(process.argv[2] ?? '{}');
if (!options.outDir) throw new Error('outDir is required');

const authMethods = options.authMethods ?? [];
const disabledCommands = [];
if (authMethods.length === 0) disabledCommands.push('AUTH');
if (options.starttls === false || !options.cert) disabledCommands.push('STARTTLS');
let received = 0;

function checkLogin(auth) {
  if (auth.username !== options.user) return false;
  if (auth.method === 'CRAM-MD5') return auth.validatePassword(options.password);
  return auth.password === options.password;
}

const server = new SMTPServer({
  secure: Boolean(options.implicitTls),
  key: options.key ? readFileSync(options.key) : undefined,
  cert: options.cert ? readFileSync(options.cert) : undefined,
  authMethods: authMethods.length > 0 ? authMethods : ['PLAIN'],
  authOptional: !options.user,
  allowInsecureAuth: Boolean(options.allowInsecureAuth),
  disabledCommands,
  disableReverseLookup: true,
  logger: false,
  onAuth(auth, session, callback) {
    if (!checkLogin(auth)) return callback(new Error('Invalid username or password'));
    callback(null, {user: {name: auth.username, method: auth.method}});
  },
  onData(stream, session, callback) {
    const chunks = [];
    stream.on('data', (chunk) => chunks.push(chunk));
    stream.on('end', () => {
      if (options.stallData) return;  // the client waits for an answer that never comes
      const message = {
        mailFrom: session.envelope.mailFrom.address,
        rcptTo: session.envelope.rcptTo.map((rcpt) => rcpt.address),
        secure: session.secure,
        servername: session.servername || '',
        user: session.user ?? null,
        raw: Buffer.concat(chunks).toString('utf8'),
      };
      received += 1;
      const file = path.join(options.outDir, `message-${received}.json`);
      writeFileSync(`${file}.tmp`, JSON.stringify(message));
      renameSync(`${file}.tmp`, file);
      callback();
    });
  },
});

// The server lives as long as the test process that started it: a test that crashes leaves no
// server behind. When the parent ends, this process is handed to another, which /proc shows.
function parentPid() {
  const stat = readFileSync('/proc/self/stat', 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}
const parent = parentPid();
setInterval(() => {
  if (parentPid() !== parent) process.exit(0);
}, 250).unref();

server.on('error', (error) => console.error(`smtp server: ${error.message}`));
server.listen(0, '127.0.0.1', () => {
  console.log(`listening ${server.server.address().port}`);
});
