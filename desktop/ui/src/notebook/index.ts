// The project's notebook and memories: the workspace tab and its list rules.
export { notebookTab } from "./tab";
export * from "./logic";
