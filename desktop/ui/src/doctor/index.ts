// The Doctor: its workspace tab, its view and its navigation icon.
export { doctorTab } from "./tab";
export { DoctorChevron, DoctorView, type DoctorViewProps } from "./DoctorView";
