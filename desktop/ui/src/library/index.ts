// The system library's views: the Systems tab and the Foundation tab.
export { foundationTab, libraryTab } from "./tab";
export { SystemLibraryView, type SystemLibraryViewProps } from "./SystemLibraryView";
export { BootstrapView, type BootstrapViewProps } from "./BootstrapView";
