#!/usr/bin/env bash
# Creates .env from .env.example when there is none, with a fresh random 32-byte AES_KEY.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -f .env ]] && exit 0
key=$(openssl rand -hex 16)  # 32 characters: the key is taken byte for byte
sed "s/^AES_KEY=.*/AES_KEY=${key}/" .env.example > .env
chmod 600 .env
echo "Created .env from .env.example with a new AES_KEY."
