// Pure helpers of the terminal pane: its badge texts and attachment names.

/** The project name followed by the node name in parentheses, or whichever exists. */
export function nodeBadge(project: string | null, node: string | null): string {
  if (project && node) return `${project} (${node})`
  return project || node || ''
}

/** The scroll position badge: the bottom row and the total, with thousands separators. */
export const scrollBadge = (bottomRow: number, totalRows: number) =>
  `${bottomRow.toLocaleString('en-US')} / ${totalRows.toLocaleString('en-US')}`

const subtype = (mime: string) => (mime.split('/')[1] || 'bin').split(';')[0] || 'bin'

/** The upload name of a file; one without a proper name is named after the time. */
export function attachmentName(f: { name: string; type: string }, now: Date): string {
  if (f.name && f.name !== 'image.png' && f.name !== 'blob') return f.name
  return `paste-${now.toISOString().replace(/[:.]/g, '-')}.${subtype(f.type)}`
}

/** The upload name of an image read through the clipboard API. */
export const clipboardImageName = (mime: string, ms: number) => `paste-${ms}.${subtype(mime)}`
