// A new-chat request made before /chats is mounted: the view loads on
// demand, so the request waits here until it takes it.
// `note`: a notes chat's first linked note.
export interface NewChatRequest { workspaceKind?: string; workspaceDir?: string; projectId?: string; note?: string }
let pending: NewChatRequest | null = null
export function leaveNewChatRequest(r: NewChatRequest | undefined) {
  pending = r ?? {}
}
export function takeNewChatRequest(): NewChatRequest | null {
  const r = pending
  pending = null
  return r
}
