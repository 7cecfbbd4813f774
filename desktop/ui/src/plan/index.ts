// The Plan: its workspace tab and its view.
export { planTab } from "./tab";
export { PlanView, type PlanViewProps } from "./PlanView";
