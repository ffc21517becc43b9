// The workspace store lives with its feature; this path stays for imports.
export * from '../features/workspace/store'
