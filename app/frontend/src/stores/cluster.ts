// The cluster store lives with its feature; pages import it from here too.
export { useClusterStore } from '../features/cluster/store'
