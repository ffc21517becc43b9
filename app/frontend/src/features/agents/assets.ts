// The files a chat's agent can be given from the settings sheet: a
// subagent, a skill or a slash command, each one Markdown file with front
// matter where Claude Code looks for it.
import type { AssetKind } from '../agent-docs/store'

export interface AssetKindText {
  title: string
  description: string
  bodyLabel: string
  bodyPlaceholder: string
  path: (slug: string) => string
}

export const ASSET_KINDS: Record<AssetKind, AssetKindText> = {
  agent: {
    title: 'New subagent',
    description: 'A specialist the agent can delegate to. Saved as a Claude Code subagent and replicated across the cluster.',
    bodyLabel: 'System prompt',
    bodyPlaceholder: 'You are a senior code reviewer. Focus on correctness and security...',
    path: (slug) => `.claude/agents/${slug}.md`,
  },
  skill: {
    title: 'New skill',
    description: 'Instructions the agent loads when the task matches. Saved as a Claude Code skill and replicated across the cluster.',
    bodyLabel: 'Instructions',
    bodyPlaceholder: 'Steps, conventions or checklists the agent should follow...',
    path: (slug) => `.claude/skills/${slug}/SKILL.md`,
  },
  command: {
    title: 'New slash command',
    description: 'A reusable prompt run with /name. Saved as a Claude Code command and replicated across the cluster.',
    bodyLabel: 'Prompt',
    bodyPlaceholder: 'Review the current diff and list the risky changes. $ARGUMENTS',
    path: (slug) => `.claude/commands/${slug}.md`,
  },
}

export const assetSlug = (name: string) =>
  name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '')

export function assetContent(slug: string, description: string, body: string): string {
  const d = description.trim()
  return ['---', `name: ${slug}`, ...(d ? [`description: ${d}`] : []), '---', '', body.trim(), ''].join('\n')
}

export function canCreateAsset(kind: AssetKind, name: string, description: string, body: string): boolean {
  return assetSlug(name) !== '' && body.trim() !== '' && (kind === 'command' || description.trim() !== '')
}

/** "New subagent" → `subagent "reviewer" created`. */
export const assetCreatedText = (kind: AssetKind, slug: string) =>
  `${ASSET_KINDS[kind].title.replace(/^New /, '')} "${slug}" created`
