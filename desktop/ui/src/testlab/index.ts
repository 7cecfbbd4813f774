// The test lab: its workspace tab and its view.
export { labTab } from "./tab";
export { TestLabView, type TestLabViewProps } from "./TestLabView";
