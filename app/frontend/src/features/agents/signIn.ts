// Sign-in of an agent program on a node: which command logs it in, and who
// it runs as.
export interface AuthRequired { session_id: string; run_as_user?: string | null; working_dir: string; provider: string; detail: string }
export interface LoginPrompt { session_id: string; provider: string; url: string; user_code?: string | null; needs_code: boolean }
export interface LoginResult { session_id: string; success: boolean; exit_code?: number | null }

export function signInCommand(provider: string): { program: string; args: string[] } | null {
  if (provider === 'claude') return { program: 'claude', args: ['auth', 'login'] }
  if (provider === 'codex') return { program: 'codex', args: ['login', '--device-auth'] }
  return null
}
export const accountOf = (r: { run_as_user?: string | null }) => r.run_as_user || 'the daemon account'
