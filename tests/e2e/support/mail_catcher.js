// The real SMTP server of smtp_server.js, plain text and without sign-in, for a server under test
// to send its account e-mails to; the messages it took are read back from its output folder.
import {spawn} from 'node:child_process';
import {mkdtemp, readFile, readdir, rm} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'smtp_server.js');

function decodeQuotedPrintable(text) {
  return text.replace(/=\r?\n/g, '').replace(/=([0-9A-F]{2})/g,
      (_, hex) => String.fromCharCode(parseInt(hex, 16)));
}

export class MailCatcher {
  #dir;
  #process;
  port = 0;

  static async start() {
    const catcher = new MailCatcher();
    catcher.#dir = await mkdtemp(path.join(tmpdir(), 'tovarel-mail-'));
    const child = spawn(process.execPath, [script, JSON.stringify({outDir: catcher.#dir, starttls: false})],
        {stdio: ['ignore', 'pipe', 'inherit']});
    catcher.#process = child;
    catcher.port = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.setEncoding('utf8').on('data', (text) => {
        out += text;
        const found = /listening (\d+)/.exec(out);
        if (found) resolve(Number(found[1]));
      });
      child.once('exit', (code) => reject(new Error(`the SMTP server stopped (status ${code})`)));
    });
    return catcher;
  }

  // Every message taken so far, oldest first, with its body decoded.
  async messages() {
    const files = (await readdir(this.#dir)).filter((name) => /^message-\d+\.json$/.test(name));
    files.sort((a, b) => Number(a.match(/\d+/)[0]) - Number(b.match(/\d+/)[0]));
    return Promise.all(files.map(async (name) => {
      const message = JSON.parse(await readFile(path.join(this.#dir, name), 'utf8'));
      const body = message.raw.slice(message.raw.indexOf('\r\n\r\n') + 4);
      return {...message, body: decodeQuotedPrintable(body)};
    }));
  }

  async stop() {
    if (this.#process?.exitCode === null) {
      const exited = new Promise((resolve) => this.#process.once('exit', resolve));
      this.#process.kill('SIGKILL');
      await exited;
    }
    if (this.#dir) await rm(this.#dir, {recursive: true, force: true});
  }
}
