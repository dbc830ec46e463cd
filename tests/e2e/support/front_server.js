// Debian's nginx in front of several tovarel instances, with the configuration a deployment uses
// (deploy/nginx-two-instances.conf): HTTPS with a certificate made here by openssl, requests
// spread over the instances round robin, WebSocket upgrades passed on. Runs in the foreground from
// a directory of its own (its pid file, logs and temporary files), as root or not.
import {execFile, spawn} from 'node:child_process';
import {chmod, mkdtemp, readFile, rm, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {promisify} from 'node:util';

import {freePort, waitForPort} from './ports.js';
import {sourceDir} from './tovarel_server.js';

const run = promisify(execFile);

export const nginxPath = process.env.NGINX_PATH ?? '/usr/sbin/nginx';

export class FrontServer {
  #dir;
  #process = null;
  #exited = null;
  #log = '';
  port = 0;

  // instances: the "host:port" of each instance, in the order of the configuration's upstream.
  static async start(instances) {
    const front = new FrontServer();
    front.#dir = await mkdtemp(path.join(tmpdir(), 'tovarel-nginx-'));
    // nginx's workers may run as another user than its master (root's default): they reach the
    // temporary files through this directory.
    await chmod(front.#dir, 0o755);
    const certificate = path.join(front.#dir, 'localhost.crt');
    const key = path.join(front.#dir, 'localhost.key');
    await run('openssl', [
      'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=localhost',
      '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1', '-keyout', key, '-out', certificate,
    ]);
    front.port = await freePort();
    const template =
        await readFile(path.join(sourceDir, 'deploy', 'nginx-two-instances.conf'), 'utf8');
    const upstream = instances.map((address) => `        server ${address};`).join('\n');
    const config = template
        .replace(/^ *server @INSTANCE_1@;\n *server @INSTANCE_2@;/m, upstream)
        .replaceAll('@RUN_DIR@', front.#dir)
        .replaceAll('@LISTEN@', `127.0.0.1:${front.port}`)
        .replaceAll('@CERTIFICATE@', certificate)
        .replaceAll('@CERTIFICATE_KEY@', key);
    const unfilled = config.split('\n').find((line) => /^[^#]*@[A-Z_0-9]+@/.test(line));
    if (unfilled) throw new Error(`a placeholder of the nginx configuration is unfilled: ${unfilled}`);
    const configFile = path.join(front.#dir, 'nginx.conf');
    await writeFile(configFile, config);

    const child = spawn(nginxPath, ['-p', front.#dir, '-c', configFile, '-g', 'daemon off;'],
                        {stdio: ['ignore', 'pipe', 'pipe']});
    front.#process = child;
    front.#exited = new Promise((resolve) => child.once('exit', resolve));
    const killOnExit = () => child.kill('SIGKILL');
    process.once('exit', killOnExit);
    child.once('exit', () => process.off('exit', killOnExit));
    for (const stream of [child.stdout, child.stderr]) {
      stream.setEncoding('utf8').on('data', (text) => (front.#log += text));
    }
    await waitForPort(front.port, child, () => front.#log);
    return front;
  }

  url(target) {
    return `https://localhost:${this.port}${target}`;
  }

  // What nginx wrote to its terminal and its error log.
  async log() {
    const errors = await readFile(path.join(this.#dir, 'error.log'), 'utf8').catch(() => '');
    return this.#log + errors;
  }

  async stop() {
    if (this.#process && this.#process.exitCode === null && this.#process.signalCode === null) {
      // TERM: the master ends its workers before it goes; KILL would leave them behind.
      this.#process.kill('SIGTERM');
      await this.#exited;
    }
    if (this.#dir) await rm(this.#dir, {recursive: true, force: true});
  }
}
