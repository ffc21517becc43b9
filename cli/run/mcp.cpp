#include "cli/run/mcp.hpp"

#include <cstdio>

#include "cli/connect/address.hpp"
#include "cli/mcp/servers.hpp"
#include "cli/output.hpp"
#include "cli/settings.hpp"

namespace vesk::cli {

const std::string_view orchestration_guide = R"GUIDE(# Driving Vesk as a team leader

You are an AI assistant with shell access to the `vesk` CLI. Vesk runs and
coordinates other AI coding sessions ("workers") on this machine or across its
cluster. This guide teaches you to orchestrate them as a **team leader** while
spending as few of your own tokens as possible.

## The one rule that matters: never relay transcripts

Your context is the scarce resource. Workers' output stays inside Vesk and on
disk; you exchange only references (file paths) and bounded summaries.

- Tell every worker to write its output to a file and report a short summary.
- Read results with `vesk team get <id> --json` and `vesk team workers <id> --json`,
  never by streaming a session.
- **Never** `vesk attach`, and avoid `vesk send` without `--detach`.
- Keep each worker's reported result under ~4 KB. Pass `./plan.md`, not the plan.

## Connect

```
export VESK_HOST=127.0.0.1
export VESK_PORT=9178
export VESK_TOKEN=<daemon token>
```

Verify with `vesk cluster-status`. Run `vesk <command> --help` for exact flags.

## Two shapes - pick by complexity

### Simple request -> one delegated session

1. `vesk new -d <project-dir> --name <topic>` creates one session.
2. `vesk send <session-id> --detach "<brief>"` briefs it; tell it to write the
   answer to a file (for example `./answer.md`).
3. Poll that file, or read the session's bounded result; do not stream it.

### Complex request -> a team you lead (headless)

1. `vesk team create --name <topic> --headless --working-dir <repo>` creates a
   headless team: you are the leader, no extra session is spawned, and workers
   run in isolated git worktrees.
2. Fan out up to 5 workers: `vesk team assign <team-id> --name <worker> --prompt "<brief>"`,
   each told where to write its findings and to report a short summary.
3. `vesk team wait <team-id> --timeout 600` blocks until they report; on
   timeout it returns a wait_id - pass it again with `--wait-id` to keep waiting.
4. Read bounded results: `vesk team workers <team-id> --json` and
   `vesk team get <team-id> --json`.
5. Synthesise, then record the outcome with `vesk team summary <team-id> --result "<short result>"`.

Worker cap is **5 per team**. For more, spawn 5, `wait`, then spawn the next batch.

### Alternative: a delegated leader does the synthesis

A led team (created without `--headless`) gets a Claude leader session that
runs the team-autopilot skill: it fans out workers, merges their worktrees and
finishes the team. Brief it once with `vesk send <leader-session-id> --detach "<brief>"`;
your cost is the brief plus the final summary.

## Mid-task coordination (cheap)

- `vesk team send <team-id> --to <session-id> --message "<text>"` messages one worker.
- `vesk team send <team-id> --broadcast --message "<text>"` messages all workers.
- `vesk team inbox <team-id> --since <seq>` replays messages.

## Command reference

| Command | Use |
|---|---|
| `vesk ls` | List sessions; check before spawning - reuse, don't duplicate |
| `vesk new` | Create one session |
| `vesk send --detach` | Brief a session; `--detach` = don't stream the reply |
| `vesk kill` | Stop a session when done; don't leave orphans |
| `vesk team create [--headless]` | Create a team (headless: you lead it) |
| `vesk team assign` | Spawn a worker with a prompt (asynchronous) |
| `vesk team handoff` | Spawn a worker and block for its report |
| `vesk team wait --timeout [--wait-id]` | Block until workers report |
| `vesk team workers --json` | Workers and their bounded results |
| `vesk team get --json` | Full team, including `final_result` and `worker_results` |
| `vesk team summary --result` | Record where the team's work stands |
| `vesk team delete` | Tear down the team and its worktrees |
| `vesk cluster-status` | Node health |

Run `vesk --help` and `vesk team --help` for the complete surface.
)GUIDE";

void run_guide_command() {
    exchange::print_out(orchestration_guide);
}

namespace {

mcp::McpDaemonSettings mcp_settings(const Cli& cli, std::string_view label) {
    mcp::McpDaemonSettings settings;
    settings.host = cli.host.value_or(default_host);
    settings.port = cli.port.value_or(connect::default_daemon_port);
    settings.tls = cli.tls;
    // The local daemon's own token goes only to a loopback target, judged
    // after the daemon-address variable that the server applies at start.
    bool loopback = is_loopback_host(mcp::apply_daemon_socket_override(settings).host);
    settings.token = require_token(cli.token, std::nullopt, label, loopback);
    return settings;
}

}  // namespace

Status run_team_mcp_command(const Cli& cli) { return mcp::run_team_mcp_server(mcp_settings(cli, "team mcp")); }

Status run_chat_mcp_command(const Cli& cli) { return mcp::run_chat_mcp_server(mcp_settings(cli, "chat mcp")); }

}  // namespace vesk::cli
