// Runs the real tovarel executable in a throw-away working directory: the page templates and
// static files are linked in from the source tree, and the settings file points the server at
// a fresh SQLite file and a loopback port chosen by the system.
import {execFile, spawn} from 'node:child_process';
import {randomBytes, randomUUID} from 'node:crypto';
import {mkdtemp, readFile, rm, symlink, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {promisify} from 'node:util';

const run = promisify(execFile);

export const sourceDir = process.env.TOVAREL_SOURCE_DIR ??
    path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

// Settings the server reads from its environment before .env; none may leak in from the caller.
const settingKey = /^(APP_|AES_KEY$|EMAIL_|MAILJET_|DB_|LISTEN_ADDR$|TRUSTED_PROXIES$|NOTIFY_TOKEN$|STATE_BACKEND$|REDIS_URL$)/;

function binaryPath() {
  const binary = process.env.TOVAREL_BINARY;
  if (!binary) throw new Error('TOVAREL_BINARY must name the built tovarel executable');
  // Absolute: the server runs in its own directory.
  return path.resolve(binary);
}

function childEnvironment() {
  return Object.fromEntries(Object.entries(process.env).filter(([key]) => !settingKey.test(key)));
}

export class TovarelServer {
  #dir;
  #process = null;
  #exited = null;
  #log = '';
  baseUrl = '';

  // extraSettings: more KEY=VALUE lines of the settings file.
  static async inTemporaryDirectory(extraSettings = []) {
    const server = new TovarelServer();
    server.#dir = await mkdtemp(path.join(tmpdir(), 'tovarel-e2e-'));
    // What a deployment holds: the schema of the SQLite file is built into the program.
    for (const shared of ['app', 'public']) {
      await symlink(path.join(sourceDir, shared), path.join(server.#dir, shared));
    }
    const settings = [
      `AES_KEY=${randomBytes(16).toString('hex')}`,
      'LISTEN_ADDR=127.0.0.1:0',
      'DB_DRIVER=sqlite',
      `DB_PATH=${path.join(server.#dir, 'tovarel.db')}`,
      'APP_ROOT_URL=http://localhost',
      ...extraSettings,
    ];
    await writeFile(path.join(server.#dir, '.env'), settings.join('\n') + '\n');
    return server;
  }

  get directory() {
    return this.#dir;
  }

  // Everything the server wrote to standard output and standard error so far.
  get log() {
    return this.#log;
  }

  // Runs `tovarel create-user` with the given options and returns the new account's id. The
  // password goes in on standard input, as an administrator keeps it out of the process list.
  async createUser({email, password, role, first, last, status}) {
    const args = ['create-user', '--email', email, '--role', role];
    if (first) args.push('--first', first);
    if (last) args.push('--last', last);
    if (status) args.push('--status', status);
    const running = run(binaryPath(), args, {cwd: this.#dir, env: childEnvironment()});
    running.child.stdin.end(`${password}\n`);
    const {stdout} = await running;
    return stdout.trim();
  }

  // Copies of the stored account `template` under the names of `accounts` ({email, role, first,
  // last, status}), written into the database file with Debian's sqlite3 shell in one statement:
  // hundreds of accounts in a moment, where create-user spends a bcrypt hash on each. Every copy
  // has the template's password; the rows are as the program writes them.
  async copyAccount(template, accounts) {
    const text = (value) => `'${String(value ?? '').replaceAll("'", "''")}'`;
    const rows = accounts.map((a) => `(${[randomUUID(), a.email, a.status ?? 'Active', a.role,
      a.first, a.last].map(text).join(', ')})`);
    const sql = `WITH n (Id, Email, Status, Role, FirstName, LastName) AS (VALUES ${rows.join(', ')})
INSERT INTO Users (Id, DateCreated, Username, Password, Status, Role, FirstName, LastName, Email)
SELECT n.Id, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), n.Email, t.Password, n.Status, n.Role,
       n.FirstName, n.LastName, n.Email
FROM n, Users AS t WHERE t.Username = ${text(template)};
`;
    const shell = spawn('sqlite3', [path.join(this.#dir, 'tovarel.db')],
        {stdio: ['pipe', 'ignore', 'pipe']});
    let errors = '';
    shell.stderr.setEncoding('utf8').on('data', (chunk) => (errors += chunk));
    shell.stdin.end(sql);
    const status = await new Promise((resolve, reject) => {
      shell.once('error', reject);
      shell.once('exit', resolve);
    });
    if (status !== 0 || errors) throw new Error(`sqlite3 (status ${status}): ${errors}`);
  }

  // Starts serving and resolves once the server has said which port it listens on.
  async start() {
    const child = spawn(binaryPath(), ['serve'], {
      cwd: this.#dir,
      env: childEnvironment(),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.#process = child;
    this.#exited = new Promise((resolve) => child.once('exit', resolve));
    // Should this test process end without reaching stop(), the server must not outlive it.
    const killOnExit = () => child.kill('SIGKILL');
    process.once('exit', killOnExit);
    child.once('exit', () => process.off('exit', killOnExit));
    child.stderr.setEncoding('utf8').on('data', (text) => (this.#log += text));
    const startedAt = this.#log.length;  // a restart looks only at what the new process says
    const port = await new Promise((resolve, reject) => {
      child.stdout.setEncoding('utf8').on('data', (text) => {
        this.#log += text;
        const found = /serving on http:\/\/[^:\s]+:(\d+)\//.exec(this.#log.slice(startedAt));
        if (found) resolve(Number(found[1]));
      });
      child.once('error', reject);
      child.once(
          'exit',
          (code, signal) => reject(new Error(
              `tovarel stopped before serving (${signal ?? `status ${code}`}):\n${this.#log}`)),
      );
    });
    // localhost, not 127.0.0.1: the browser treats it as a secure origin and keeps Secure cookies.
    this.baseUrl = `http://localhost:${port}`;
  }

  url(target) {
    return this.baseUrl + target;
  }

  async #kill() {
    if (this.#process && this.#process.exitCode === null && this.#process.signalCode === null) {
      this.#process.kill('SIGKILL');
      await this.#exited;
    }
    this.#process = null;
  }

  // Kills the server and starts it again on the same port, over the same database: what a
  // deployment does, and every session (they live in memory) is gone.
  async restart() {
    const {port} = new URL(this.baseUrl);
    await this.#kill();
    const settingsFile = path.join(this.#dir, '.env');
    const settings = await readFile(settingsFile, 'utf8');
    await writeFile(
        settingsFile, settings.replace(/^LISTEN_ADDR=.*$/m, `LISTEN_ADDR=127.0.0.1:${port}`));
    this.#log += '--- restarted ---\n';
    await this.start();
  }

  // Kills the server (it has no orderly stop) and removes the working directory.
  async stop() {
    await this.#kill();
    if (this.#dir) await rm(this.#dir, {recursive: true, force: true});
  }
}
