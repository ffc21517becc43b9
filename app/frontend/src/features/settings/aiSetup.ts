// What "Copy AI setup instructions" puts on the clipboard: how an AI tool
// inside a Vesk terminal reports that it waits for the user.
export const AI_SETUP_INSTRUCTIONS = `You are running inside a Vesk terminal session. Your task: report your "waiting for input" state to Vesk, so that Vesk can show a "?" before the session name and notify the user.

Scope: do not build a server, daemon, plugin or integration, do not change Vesk, do not pass session ids and do not invent a configuration format. The only thing to wire up is running \`vesk internal notify-state\` at two moments.

1. When you start waiting (a permission prompt, a question, any blocking request), run:
   vesk internal notify-state --waiting --reason question --prompt "<what you are asking>"
   --reason is a short free label such as permission, question or input. --prompt is optional text for the notification's "Copy" button; without it Vesk falls back to your last message.

2. When you stop waiting (the user answered or the turn ended), run:
   vesk internal notify-state --idle
   --waiting sets the "?" and --idle clears it. No session id is needed: the command reads VESK_SESSION_ID, which Vesk sets in the terminal.

How to fire them: if your tool has a hook system, use it. Claude Code, for example, takes hooks in .claude/settings.local.json under "hooks": Notification with permission_prompt or elicitation_dialog runs the waiting command; Stop and UserPromptSubmit run the idle command. Hooks receive JSON on standard input, and the command also reads its message and transcript_path fields when --prompt is left out. Without hooks, run the two commands inline: the waiting one before you ask, the idle one after the answer.

Requirements and a self-test: the \`vesk\` program must be on the PATH (check with \`vesk --version\`; the daemon installs it next to itself); VESK_SESSION_ID must be set (otherwise you are not inside a managed terminal); the commands run on the session's machine. To confirm it works, run the waiting command, see the "?" appear, then run the idle command and see it clear.
`
