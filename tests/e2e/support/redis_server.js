// A real redis-server (Debian's) on a loopback port of its own, with nothing saved to disk: what
// the instances of a test share when STATE_BACKEND=redis.
import {spawn} from 'node:child_process';
import {mkdtemp, rm} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';

import {freePort, waitForPort} from './ports.js';

export class RedisServer {
  #dir;
  #process = null;
  #exited = null;
  #log = '';
  port = 0;

  static async start() {
    const redis = new RedisServer();
    redis.#dir = await mkdtemp(path.join(tmpdir(), 'tovarel-redis-'));
    redis.port = await freePort();
    await redis.#run();
    return redis;
  }

  get url() {
    return `redis://127.0.0.1:${this.port}/0`;
  }

  get log() {
    return this.#log;
  }

  async #run() {
    const child = spawn('redis-server', [
      '--port', String(this.port), '--bind', '127.0.0.1', '--dir', this.#dir, '--save', '',
      '--appendonly', 'no', '--protected-mode', 'yes',
    ], {stdio: ['ignore', 'pipe', 'pipe']});
    this.#process = child;
    this.#exited = new Promise((resolve) => child.once('exit', resolve));
    const killOnExit = () => child.kill('SIGKILL');
    process.once('exit', killOnExit);
    child.once('exit', () => process.off('exit', killOnExit));
    for (const stream of [child.stdout, child.stderr]) {
      stream.setEncoding('utf8').on('data', (text) => (this.#log += text));
    }
    await waitForPort(this.port, child, () => this.#log);
  }

  // Stops the server at once (its data is gone) and starts it again on the same port.
  async restart() {
    await this.#kill();
    await this.#run();
  }

  async #kill() {
    if (this.#process && this.#process.exitCode === null && this.#process.signalCode === null) {
      this.#process.kill('SIGKILL');
      await this.#exited;
    }
    this.#process = null;
  }

  async stop() {
    await this.#kill();
    if (this.#dir) await rm(this.#dir, {recursive: true, force: true});
  }
}
