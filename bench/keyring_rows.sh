#!/usr/bin/env bash
# Keyring rows of the benchmark; runs inside scripts/with-secret-service.sh.
set -euo pipefail
otk=$1 secret=$2
source "$(dirname "$0")/lib.sh"
export XDG_CONFIG_HOME="$HOME/config"
"$otk" -k keyring init >/dev/null
"$otk" add bench "$secret" >/dev/null
id=$(sed -n 's/.*"vault_id": "\(.*\)".*/\1/p' "$XDG_CONFIG_HOME/otk/accounts.json")
row "otk NAME, keyring vault" "$otk bench" "secret-tool lookup" "secret-tool lookup service otk username vault:$id"
